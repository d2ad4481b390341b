#include <gtest/gtest.h>

#include "Gui/PlayerProcess.h"
#include "Platform/FileManagerReveal.h"
#include "Platform/Trash.h"
#include "Support/TestUtil.h"
#include "Torrent/OutputWriter.h"
#include "Torrent/Sha1.h"
#include "TorrentFakeHttp.h"
#include "TorrentFakePeer.h"
#include "TorrentFixtures.h"
#include "TorrentSpawn.h"
#include "UI/ContextMenuManager.h"
#include "UI/Torrent/TorrentDownloadDialog.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <sys/stat.h>

// The downloads windows driven as a user would, over loopback peers: the scripted peer for the
// exact cases, transmission-daemon behind opentracker for the whole road from a magnet link.
using namespace torrent;
using namespace torrenttest;
using Manager = TorrentDownloadManager;

namespace torrentuiflows
{
bool haveDisplay()
{
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr && *d != 0;
}

// A manager of the test's own behind a loopback tracker that lists the given peers.
struct UiRig
{
    UiRig() : http ([this] (const std::string& path) { return answer (path); }) { out.createDirectory(); start(); }
    ~UiRig()
    {
        torrentui::setManagerForTesting (nullptr);
        manager.reset();
    }

    void start()
    {
        Manager::Config c;
        c.resumeFile = tmp.file ("torrent_resume.json");
        c.bootstrapTrackers = [] { return std::vector<std::string> {}; };
        c.cacheTimeoutMs = 2000;
        c.peerConnectTimeoutMs = 3000;
        manager = std::make_unique<Manager> (c);
        torrentui::setManagerForTesting (manager.get());
    }
    // A later run of the program: the same resume file, an empty task table.
    void restart()
    {
        torrentui::setManagerForTesting (nullptr);
        manager.reset();
        start();
    }

    std::string answer (const std::string& path)
    {
        if (path.rfind ("/announce", 0) == 0)
        {
            const std::lock_guard<std::mutex> g (lock);
            return FakeHttp::trackerReply (peers);
        }
        return FakeHttp::reply ("none", "404 Not Found");
    }
    void setPeers (std::vector<uint16_t> p)
    {
        const std::lock_guard<std::mutex> g (lock);
        peers = std::move (p);
    }
    std::string tracker() const { return http.base() + "/announce"; }

    Manager::TaskSnapshot snapshot (const juce::String& id) const
    {
        Manager::TaskSnapshot s;
        manager->getSnapshot (id, s);
        return s;
    }
    juce::File torrentFile (const bencode::Value& info, const juce::String& name)
    {
        const auto f = tmp.file (name);
        const auto bytes = torrentBytes (info, tracker());
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }

    korvotest::TempDir tmp;
    juce::File out = tmp.file ("out");
    std::mutex lock;
    std::vector<uint16_t> peers;
    FakeHttp http;
    std::unique_ptr<Manager> manager;
};

// Stand-ins for xdg-open and dbus-send first on PATH: each run writes its arguments
// (NUL-separated) to a file of its own. dbus-send answers that no file manager is there, so a
// reveal goes on to xdg-open with the folder.
struct DesktopStubs
{
    DesktopStubs()
    {
        dir.createDirectory();
        records.createDirectory();
        for (const auto& [name, code] : { std::pair<const char*, int> { "xdg-open", 0 }, { "dbus-send", 1 } })
        {
            const auto stub = dir.getChildFile (name);
            // Written under a temporary name and renamed, so a reader never sees half a record.
            stub.replaceWithText ("#!/bin/sh\nf=$(mktemp \"" + records.getFullPathName() + "/part-XXXXXX\")\n"
                                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f\"\n"
                                  "mv \"$f\" \"$f." + name + "\"\nexit " + juce::String (code) + "\n",
                                  false, false, "\n");
            ::chmod (stub.getFullPathName().toRawUTF8(), 0755);
        }
    }

    struct Call
    {
        juce::String program;
        juce::StringArray args;
    };
    std::vector<Call> calls() const
    {
        std::vector<Call> result;
        for (const auto& f : records.findChildFiles (juce::File::findFiles, false, "*.xdg-open;*.dbus-send"))
        {
            juce::MemoryBlock raw;
            f.loadFileAsData (raw);
            Call c { f.getFileExtension().substring (1), {} };
            const auto* p = static_cast<const char*> (raw.getData());
            size_t start = 0;
            for (size_t i = 0; i < raw.getSize(); ++i)
                if (p[i] == 0)
                {
                    c.args.add (juce::String::fromUTF8 (p + start, (int) (i - start)));
                    start = i + 1;
                }
            result.push_back (c);
        }
        return result;
    }
    std::vector<Call> callsOf (const juce::String& program) const
    {
        std::vector<Call> r;
        for (auto& c : calls())
            if (c.program == program)
                r.push_back (c);
        return r;
    }
    bool waitForCalls (const juce::String& program, size_t n) const
    {
        if (waitFor ([&] { return callsOf (program).size() >= n; }, 15000))
            return true;
        std::cout << program << ": " << callsOf (program).size() << " of " << n << " calls; records:";
        for (const auto& f : records.findChildFiles (juce::File::findFiles, false))
            std::cout << " " << f.getFileName();
        std::cout << "\nPATH=" << juce::SystemStats::getEnvironmentVariable ("PATH", {}) << "\n" << dir.getChildFile (program).loadFileAsString() << "\n";
        return false;
    }
    void clear() const
    {
        for (const auto& f : records.findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
    }

    korvotest::TempDir tmp;
    juce::File dir = tmp.file ("bin"), records = tmp.file ("calls");
    korvotest::ScopedEnv path { "PATH", dir.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin") };
};

juce::MouseEvent clickAt (juce::Component& c, int x, int y, bool right = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float> ((float) x, (float) y),
                             right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier, 0, 0, 0, 0, 0, &c, &c,
                             now, juce::Point<float> ((float) x, (float) y), now, 1, false);
}

// The enabled items of a menu (sub-menus included) with their actions, by text.
std::map<juce::String, std::function<void()>> menuActions (const juce::PopupMenu& menu)
{
    std::map<juce::String, std::function<void()>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator && item.subMenu == nullptr)
            items[item.text] = item.isEnabled ? item.action : std::function<void()> {};
    }
    return items;
}

juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        texts.add (it.getItem().isSeparator ? juce::String ("-") : it.getItem().text + (it.getItem().isEnabled ? "" : " (off)"));
    return texts;
}

juce::AlertWindow* openAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            if (a->isCurrentlyModal())
                return a;
    return nullptr;
}

// Answers the box that is open (1 = Yes), after checking its title.
void answerAlert (int result, const juce::String& expectedTitle)
{
    ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }, 10000));
    auto* alert = openAlert();
    EXPECT_EQ (alert->getName(), expectedTitle);
    alert->exitModalState (result);
    // Gone from the desktop, not only out of its modal state: a box deleted later would outlive
    // the framework.
    ASSERT_TRUE (waitFor ([]
                          {
                              for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                                  if (dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                                      return false;
                              return true;
                          }, 10000));
}

juce::StringArray pwnedFiles (const juce::Array<juce::File>& roots)
{
    juce::StringArray found;
    for (const auto& root : roots)
        for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "pwned*"))
            found.add (f.getFullPathName());
    for (const auto* name : { "pwned1", "pwned2", "pwned3" })
        if (juce::File::getCurrentWorkingDirectory().getChildFile (name).exists())
            found.add (name);
    return found;
}

// A content of n bytes and the torrent of one folder holding it.
struct LocalTorrent
{
    LocalTorrent (const std::string& name, std::vector<FileSpec> f, int64_t pieceLength = 16384) : files (std::move (f)), pieceLength (pieceLength)
    {
        info = multiFileInfo (name, files, pieceLength);
        for (const auto& s : files)
            data += s.content;
        hash = sha1Raw (bencode::encode (info));
        hex = sha1Hex (bencode::encode (info));
    }
    std::vector<FileSpec> files;
    int64_t pieceLength;
    bencode::Value info;
    std::string data, hash, hex;
};

struct SpeedLimitReset
{
    ~SpeedLimitReset() { torrent::globalDownloadLimitBps().store (0); }
};
} // namespace torrentuiflows

using namespace torrentuiflows;

// Names a stranger chose: every open, reveal, play and import hands the path over as one
// argument; no shell ever sees it.
TEST (TorrentUiHostileNames, OpenRevealPlayAndImportTakeThePathAsOneArgument)
{
    DesktopStubs stubs;
    const std::string hostileFile = "x$(touch pwned1)`touch pwned2`.flac";
    const std::string quoteFile = "a\"; b'.mp3";
    LocalTorrent t ("$(touch pwned3)", { { { hostileFile }, pattern (40000, 1) },
                                         { { quoteFile }, pattern (30000, 2) },
                                         { { "cover.jpg" }, pattern (9000, 3) } });
    FakePeer peer (t.hash, t.data, t.pieceLength);
    UiRig rig;
    rig.setPeers ({ peer.address().port });

    juce::StringArray played, imported;
    requestPlayMediaInPlayer ([&] (const juce::Array<juce::String>& paths) { played.addArray (paths); });
    requestImportFolderToLibrary ([&] (const juce::String& path) { imported.add (path); });

    const auto id = rig.manager->startTorrentDownload (rig.torrentFile (t.info, "hostile.torrent"), rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (id).state == "completed"; })) << rig.snapshot (id).error;
    const auto folder = juce::File (rig.snapshot (id).outputPath);
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getFileName(), "$(touch pwned3)");
    // The writer's sanitising keeps $ ( ) ` ; (only separators and control bytes go).
    auto byEnding = [&] (const char* ending)
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
            if (f.getFileName().endsWith (ending))
                return f;
        return juce::File();
    };
    const auto flac = byEnding (".flac"), mp3 = byEnding (".mp3"), jpg = byEnding (".jpg");
    ASSERT_TRUE (flac.existsAsFile() && mp3.existsAsFile() && jpg.existsAsFile());
    EXPECT_EQ (flac.getFileName(), juce::String (hostileFile));
    std::cout << "on disk: " << flac.getFileName() << " | " << mp3.getFileName() << "\n";

    // The card: its menu, a double click, a click on each file line.
    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    list.rebuildContent();
    ASSERT_EQ (list.cards.size(), 1);
    auto& card = *list.cards[0];
    auto actions = menuActions (card.buildMenu());
    for (const auto* key : { "TorrentOpenFile", "TorrentDlOpenFolder", "TorrentAddLibrary", "TorrentCopyMagnet" })
    {
        ASSERT_TRUE (actions[TRANS (key)] != nullptr) << key;
        actions[TRANS (key)]();
    }
    card.mouseDoubleClick (clickAt (card, 200, 30));
    card.expanded = true;
    list.refreshLayout();
    for (int line = 0; line < 3; ++line)
        card.mouseDown (clickAt (card, 200, 76 + 18 * line + 9));

    // A later start: the finished row, expanded, each line clicked, its menu.
    list.cards.clear();
    content.reset();
    rig.restart();
    content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& later = *findTorrentDownloadsList (*content);
    later.rebuildContent();
    ASSERT_EQ (later.finishedRows.size(), 1);
    auto* row = later.finishedRows[0];
    row->mouseDown (clickAt (*row, 200, 30));
    ASSERT_NE (row->files, nullptr);
    ASSERT_EQ (row->files->size(), 3u);
    for (int line = 0; line < 3; ++line)
        row->mouseDown (clickAt (*row, 200, 76 + 18 * line + 9));
    auto rowActions = menuActions (row->buildMenu());
    for (const auto* key : { "TorrentOpenFile", "TorrentDlOpenFolder", "TorrentAddLibrary" })
    {
        ASSERT_TRUE (rowActions[TRANS (key)] != nullptr) << key;
        rowActions[TRANS (key)]();
    }
    row->primaryButton.onClick();

    // The library's own menus reach the same files once they are imported.
    if (haveDisplay())
    {
        ContextMenuManager menus ({}, nullptr);
        MusicFile track;
        track.filePath = flac.getFullPathName();
        menus.showPlaylistMenu (track, 0, { 100, 100 });
        menus.handleTrackChoice (4);
        menus.getTrackMenuWindow().setVisible (false);
        menus.showSidebarMenu (0, { 100, 100 }, { folder }, folder);
        menus.handleFolderChoice (2, 0, { folder }, folder);
        menus.getSidebarMenuWindow().setVisible (false);
    }
    FileManagerReveal::open (mp3);

    // Revealed (the file manager asked first, then xdg-open with the folder): the card's open,
    // show-folder and double click, its image line, the row's image line, open, show-folder and
    // button, and the library menus' two; opened with xdg-open: the mp3.
    const size_t reveals = haveDisplay() ? 10 : 8;
    ASSERT_TRUE (stubs.waitForCalls ("dbus-send", reveals));
    ASSERT_TRUE (stubs.waitForCalls ("xdg-open", reveals + 1));
    const juce::StringArray allowed { folder.getFullPathName(), jpg.getFullPathName(), flac.getFullPathName(), mp3.getFullPathName(),
                                      rig.out.getFullPathName() };
    for (const auto& c : stubs.callsOf ("xdg-open"))
    {
        ASSERT_EQ (c.args.size(), 1) << c.args.joinIntoString ("|");
        EXPECT_TRUE (allowed.contains (c.args[0])) << c.args[0];
    }
    for (const auto& c : stubs.callsOf ("dbus-send"))
    {
        ASSERT_EQ (c.args.size(), 8);
        EXPECT_TRUE (c.args[6].startsWith ("array:string:file://")) << c.args[6];
        const auto uri = c.args[6].fromFirstOccurrenceOf ("array:string:", false, false);
        EXPECT_TRUE (allowed.contains (juce::URL (uri).getLocalFile().getFullPathName())) << uri;
    }
    // The audio files went to the player, nothing else did; the folder went to the import.
    EXPECT_EQ (played.size(), 4);
    for (const auto& p : played)
        EXPECT_TRUE (p == flac.getFullPathName() || p == mp3.getFullPathName()) << p;
    EXPECT_EQ (imported.joinIntoString ("|"), folder.getFullPathName() + "|" + folder.getFullPathName());
    EXPECT_TRUE (pwnedFiles ({ rig.tmp.get(), stubs.tmp.get() }).isEmpty()) << pwnedFiles ({ rig.tmp.get() }).joinIntoString (", ");

    requestPlayMediaInPlayer ({});
    requestImportFolderToLibrary ({});
}

// Finished rows: sorted files, image reveal, copy magnet, removal with and without files.
// A magnet that failed before its metadata (no seeder yet) has no saved record: Retry on its
// card starts it again from the link, and once the seeder is there it downloads.
TEST (TorrentUiDownloading, RetryStartsATaskThatFailedBeforeItsMetadataAgain)
{
    LocalTorrent album ("Album", { { { "b.flac" }, pattern (20000, 1) } });
    FakePeerBehaviour serve;
    serve.metadata = bencode::encode (album.info);
    FakePeer peer (album.hash, album.data, album.pieceLength, serve);
    UiRig rig;
    rig.manager->setLastSaveDir (rig.out);
    const juce::String magnet ("magnet:?xt=urn:btih:" + album.hex + "&tr=" + urlEncode (rig.tracker()));
    const auto first = rig.manager->startMagnetDownload (magnet, rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (first).state == "failed"; }));
    EXPECT_TRUE (rig.manager->getResumableTasks().empty());

    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    list.rebuildContent();
    ASSERT_EQ (list.cards.size(), 1);
    EXPECT_EQ (list.cards[0]->primaryButton.glyph, &glyphRetry);
    rig.setPeers ({ peer.address().port });
    list.cards[0]->primaryButton.onClick();
    const auto snapshots = rig.manager->getSnapshots();
    ASSERT_EQ (snapshots.size(), 1u);
    const auto again = snapshots[0].taskId;
    EXPECT_NE (again, first);
    EXPECT_EQ (snapshots[0].source, magnet);
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (again).state == "completed"; })) << rig.snapshot (again).error;
    EXPECT_TRUE (rig.out.getChildFile ("Album/b.flac").existsAsFile());
}

// A paused card shows sizes only: the per-file rates of the moment of the pause do not stay.
TEST (TorrentUiDownloading, APausedCardShowsNoFileRates)
{
    SpeedLimitReset resetLimit;
    LocalTorrent album ("Rates", { { { "1.flac" }, pattern (2 * 1024 * 1024, 21) }, { { "2.flac" }, pattern (2 * 1024 * 1024, 22) } });
    FakePeer peer (album.hash, album.data, album.pieceLength);
    UiRig rig;
    rig.setPeers ({ peer.address().port });
    torrent::globalDownloadLimitBps().store (262144);
    const auto id = rig.manager->startTorrentDownload (rig.torrentFile (album.info, "rates.torrent"), rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (id.isNotEmpty());

    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    const auto showsARate = [&]
    {
        list.rebuildContent();
        return list.cards.size() == 1 && list.cards[0]->fileLineSizes().joinIntoString ("|").contains ("/s");
    };
    ASSERT_TRUE (waitFor (showsARate)) << list.cards[0]->fileLineSizes().joinIntoString ("|");

    list.cards[0]->primaryButton.onClick();
    list.rebuildContent();
    ASSERT_EQ (list.cards[0]->snapshot.state, "paused");
    EXPECT_FALSE (list.cards[0]->fileLineSizes().joinIntoString ("|").contains ("/s")) << list.cards[0]->fileLineSizes().joinIntoString ("|");
    for (const auto& f : rig.snapshot (id).files)
        EXPECT_EQ (f.speedBps, 0.0) << f.path;

    // Resumed, the rates come back.
    list.cards[0]->primaryButton.onClick();
    EXPECT_TRUE (waitFor (showsARate)) << list.cards[0]->fileLineSizes().joinIntoString ("|");
    rig.manager->cancelDownload (id, true, false);
}

// Cancelled from the menu, the only task leaves the table and its kept record shows as a saved
// row at once, not only after some other record changes.
TEST (TorrentUiDownloading, ACancelledTaskComesBackAsASavedRow)
{
    SpeedLimitReset resetLimit;
    LocalTorrent album ("Kept", { { { "1.flac" }, pattern (2 * 1024 * 1024, 41) }, { { "2.flac" }, pattern (1024 * 1024, 42) } });
    FakePeer peer (album.hash, album.data, album.pieceLength);
    UiRig rig;
    rig.setPeers ({ peer.address().port });
    torrent::globalDownloadLimitBps().store (262144);
    const auto id = rig.manager->startTorrentDownload (rig.torrentFile (album.info, "kept.torrent"), rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (id).bytesDone > 0; }));

    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    list.rebuildContent();
    ASSERT_EQ (list.cards.size(), 1);
    menuActions (list.cards[0]->buildMenu())[TRANS ("TorrentDlCancel")]();
    ASSERT_TRUE (waitFor ([&]
                          {
                              list.rebuildContent();
                              return list.cards.isEmpty();
                          }));
    ASSERT_EQ (list.savedRows.size(), 1);
    EXPECT_TRUE (list.savedRows[0]->record.infoHash.equalsIgnoreCase (juce::String (album.hex)));
    EXPECT_FALSE (list.emptyLabel.isVisible());
}

// Past nine tasks the cards still follow the start order: task 10 comes after task 9, not
// after task 1.
TEST (TorrentUiDownloading, CardsFollowTheStartOrderPastNineTasks)
{
    UiRig rig;
    juce::StringArray started, sources;
    for (int i = 1; i <= 12; ++i)
    {
        const auto name = "Album " + std::to_string (i);
        const auto file = rig.torrentFile (multiFileInfo (name, { { { "a.flac" }, pattern (1000, (uint32_t) i) } }, 16384),
                                           juce::String (name) + ".torrent");
        started.add (rig.manager->startTorrentDownload (file, rig.out, {}, true, nullptr, nullptr, nullptr));
        ASSERT_TRUE (started[i - 1].isNotEmpty());
        sources.add (file.getFullPathName());
    }

    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    list.rebuildContent();
    juce::StringArray ids, cardSources;
    for (auto* card : list.cards)
    {
        ids.add (card->snapshot.taskId);
        cardSources.add (card->snapshot.source);
    }
    EXPECT_EQ (ids.joinIntoString (","), started.joinIntoString (","));
    EXPECT_EQ (cardSources.joinIntoString ("\n"), sources.joinIntoString ("\n"));
}

// A first run: no folder remembered and no download folder yet. Several links from the prompt
// still start, into the default folder, which is made.
TEST (TorrentUiDownloading, ThePromptStartsIntoADefaultFolderNotMadeYet)
{
    if (! haveDisplay())
        GTEST_SKIP() << "the prompt needs a display";
    korvotest::TempDir home;
    korvotest::ScopedEnv homeEnv ("HOME", home.get().getFullPathName());
    korvotest::ScopedEnv configEnv ("XDG_CONFIG_HOME", home.file (".config").getFullPathName());
    UiRig rig;
    ASSERT_FALSE (defaultTorrentSaveDir().exists());
    showTorrentNewTaskPrompt();
    ASSERT_NE (activeTorrentNewTaskPrompt(), nullptr);
    const auto hex = [] (int n) { return juce::String::toHexString (n).paddedLeft ('0', 40); };
    activeTorrentNewTaskPrompt()->getEditor().setText ("magnet:?xt=urn:btih:" + hex (71) + "\nmagnet:?xt=urn:btih:" + hex (72), false);
    activeTorrentNewTaskPrompt()->tryStart();
    EXPECT_EQ (rig.manager->getSnapshots().size(), 2u);
    EXPECT_TRUE (defaultTorrentSaveDir().isDirectory());
    EXPECT_TRUE (defaultTorrentSaveDir().isAChildOf (home.get()));
    EXPECT_TRUE (waitFor ([] { return activeTorrentNewTaskPrompt() == nullptr; }, 5000));
}

TEST (TorrentUiFinishedRows, ExpandRevealCopyAndRemove)
{
    if (! haveDisplay())
        GTEST_SKIP() << "the confirmations need a display";
    DesktopStubs stubs;
    korvotest::TempDir trashHome;
    korvotest::ScopedEnv dataHome ("XDG_DATA_HOME", trashHome.get().getFullPathName());
    LocalTorrent album ("Album", { { { "b.flac" }, pattern (20000, 1) }, { { "B", "z.png" }, pattern (5000, 2) }, { { "a.txt" }, pattern (3000, 3) } });
    LocalTorrent single ("Single", { { { "x" }, pattern (100, 9) } });
    FakePeer peer (album.hash, album.data, album.pieceLength);
    UiRig rig;
    rig.setPeers ({ peer.address().port });
    const auto id = rig.manager->startTorrentDownload (rig.torrentFile (album.info, "album.torrent"), rig.out, {}, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (id).state == "completed"; })) << rig.snapshot (id).error;
    const auto output = juce::File (rig.snapshot (id).outputPath);
    rig.restart();

    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    auto& bar = *findTorrentTopBar (*content);
    list.rebuildContent();
    EXPECT_EQ (bar.downloadingCount, 0);
    EXPECT_EQ (bar.finishedCount, 1);
    ASSERT_EQ (list.finishedRows.size(), 1);
    auto* row = list.finishedRows[0];
    EXPECT_TRUE (row->info.infoLabel.getText().startsWith (fmtSize (28000) + "   20")) << row->info.infoLabel.getText();
    EXPECT_FALSE (row->isVisible()); // on the Finished tab only
    list.activeTab = 1;
    list.refreshLayout();
    EXPECT_TRUE (row->isVisible());
    EXPECT_EQ (row->getHeight(), 76);

    // Expands on a click before its files are known; sorted by full path, upper case first.
    row->mouseDown (clickAt (*row, 300, 20));
    ASSERT_NE (row->files, nullptr);
    juce::StringArray names;
    for (const auto& f : *row->files)
        names.add (f.getRelativePathFrom (output));
    EXPECT_EQ (names.joinIntoString (","), "B/z.png,a.txt,b.flac");
    EXPECT_EQ (row->getHeight(), 18 * 3 + 82);
    EXPECT_TRUE (list.finishedExpanded[album.hex]);

    // The image line reveals; the list survives a rebuild with the row still open.
    row->mouseDown (clickAt (*row, 300, 76 + 9));
    ASSERT_TRUE (stubs.waitForCalls ("dbus-send", 1));
    EXPECT_EQ (juce::URL (stubs.callsOf ("dbus-send")[0].args[6].fromFirstOccurrenceOf ("array:string:", false, false)).getLocalFile(),
               output.getChildFile ("B/z.png"));

    auto actions = menuActions (row->buildMenu());
    actions[TRANS ("TorrentCopyMagnet")]();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), Manager::buildMagnetUri (album.hex, "Album"));

    // Remove record, answered No, keeps it; Yes drops the record and leaves the files.
    actions[TRANS ("TorrentRemoveRecord")]();
    answerAlert (0, TRANS ("TorrentRemoveRecordTitle"));
    EXPECT_EQ (rig.manager->getFinishedTasks().size(), 1u);
    // Files that cannot reach the trash (a file stands where its info files go) stay with their
    // record, and a box says so.
    ASSERT_TRUE (trashHome.file ("Trash").createDirectory());
    ASSERT_TRUE (trashHome.file ("Trash/info").replaceWithText ("not a folder"));
    actions[TRANS ("TorrentRemoveDeleteFiles")]();
    ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }, 10000));
    EXPECT_EQ (openAlert()->getName(), TRANS ("TorrentDeleteFilesTitle"));
    openAlert()->exitModalState (1);
    ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr && openAlert()->getName() == TRANS ("TrashFailedTitle"); }, 10000));
    answerAlert (0, TRANS ("TrashFailedTitle"));
    EXPECT_EQ (rig.manager->getFinishedTasks().size(), 1u);
    EXPECT_TRUE (output.getChildFile ("b.flac").existsAsFile());
    EXPECT_FALSE (trashHome.file ("Trash/files/Album").exists());
    ASSERT_TRUE (trashHome.file ("Trash/info").deleteFile());
    // Yes moves the files to the trash, then drops the record.
    actions[TRANS ("TorrentRemoveDeleteFiles")]();
    answerAlert (1, TRANS ("TorrentDeleteFilesTitle"));
    ASSERT_TRUE (waitFor ([&] { return rig.manager->getFinishedTasks().empty(); }, 10000));
    EXPECT_FALSE (output.exists());
    const auto trash = trashHome.file ("Trash");
    EXPECT_TRUE (trash.getChildFile ("files/Album/b.flac").existsAsFile());
    const auto info = trash.getChildFile ("info/Album.trashinfo").loadFileAsString();
    EXPECT_TRUE (info.contains ("Path=" + korvo::platform::Trash::encodePath (output.getFullPathName()))) << info;
    list.rebuildContent();
    EXPECT_TRUE (list.finishedRows.isEmpty());
    EXPECT_TRUE (list.finishedFiles.empty());
    EXPECT_TRUE (list.emptyLabel.isVisible());
}

// The Downloading tab: prompt, top bar menu, speed limit, concurrency, saved rows.
TEST (TorrentUiDownloading, PromptTopBarLimitConcurrencyAndSavedRows)
{
    if (! haveDisplay())
        GTEST_SKIP() << "the prompt and the boxes need a display";
    SpeedLimitReset resetLimit;
    // Big enough that at the limit the cancel below comes seconds before the end, even when a
    // resume's first window passes a burst: with 4 MiB a loaded machine saw it finish first.
    LocalTorrent big ("Big", { { { "1.flac" }, pattern (8 * 1024 * 1024, 5) }, { { "2.flac" }, pattern (1024 * 1024, 6) } });
    LocalTorrent other ("Other", { { { "o.flac" }, pattern (200000, 7) } });
    FakePeerBehaviour serveBig, serveOther;
    serveBig.metadata = bencode::encode (big.info);
    serveOther.metadata = bencode::encode (other.info);
    FakePeer peer (big.hash, big.data, big.pieceLength, serveBig);
    FakePeer otherPeer (other.hash, other.data, other.pieceLength, serveOther);
    UiRig rig;
    rig.setPeers ({ peer.address().port, otherPeer.address().port });
    rig.manager->setLastSaveDir (rig.out);

    int shows = 0;
    requestShowTorrentDownloadsWindow ([&] { ++shows; });
    auto content = makeTorrentDownloadsContent();
    content->setSize (1100, 700);
    auto& list = *findTorrentDownloadsList (*content);
    auto& bar = *findTorrentTopBar (*content);
    auto more = menuActions (bar.buildMoreMenu());
    EXPECT_EQ (menuTexts (bar.buildMoreMenu()).joinIntoString ("|"),
               TRANS ("TorrentPauseAll") + "|" + TRANS ("TorrentResumeAll") + "|-|" + TRANS ("TorrentSpeedLimit") + "|" + TRANS ("TorrentConcurrent")
                   + "|-|" + TRANS ("TorrentClearFinished"));

    // Two magnet links: two cards at once, no dialog. With one slot the second waits.
    more["1"]();
    EXPECT_EQ (rig.manager->getMaxConcurrent(), 1);
    more["512 KB/s"]();
    EXPECT_EQ (torrent::globalDownloadLimitBps().load(), 512000);
    showTorrentNewTaskPrompt();
    ASSERT_NE (activeTorrentNewTaskPrompt(), nullptr);
    const auto magnetOf = [&] (const LocalTorrent& t) { return "magnet:?xt=urn:btih:" + t.hex + "&tr=" + urlEncode (rig.tracker()); };
    activeTorrentNewTaskPrompt()->getEditor().setText (magnetOf (big) + "\n\n" + magnetOf (other), false);
    activeTorrentNewTaskPrompt()->tryStart();
    EXPECT_EQ (activeTorrentDownloadDialog(), nullptr);
    EXPECT_EQ (shows, 1);
    ASSERT_TRUE (waitFor ([] { return activeTorrentNewTaskPrompt() == nullptr; }, 5000));
    list.rebuildContent();
    ASSERT_EQ (list.cards.size(), 2);
    const auto first = list.cards[0]->snapshot.taskId, second = list.cards[1]->snapshot.taskId;
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (first).state == "downloading"; }));
    EXPECT_EQ (rig.snapshot (second).state, "waiting");
    list.rebuildContent();
    EXPECT_EQ (list.cards[1]->info.bar.colour, juce::Colour (0xFFBFBFBFu));
    EXPECT_EQ (list.cards[0]->primaryButton.glyph, &glyphPause);

    // The limit holds: each one-second window passes at most the limit plus the piece that
    // crossed it, and a window's bytes come in one burst, so a span of T seconds that starts on
    // a burst holds up to floor(T) + 1 windows' worth.
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (first).bytesDone > 0; }));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto b0 = rig.snapshot (first).bytesDone;
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (first).bytesDone - b0 >= 3 * 1024 * 1024; }, 60000));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
    const auto bytes = rig.snapshot (first).bytesDone - b0;
    std::cout << "limit 512000 B/s: measured " << (juce::int64) ((double) bytes / seconds) << " B/s over " << seconds << " s\n";
    EXPECT_LE ((double) bytes, (512000.0 + (double) big.pieceLength) * (std::floor (seconds) + 1.0)) << seconds << " s";

    // Pause all and resume all from the menu, as the cards show them.
    more[TRANS ("TorrentPauseAll")]();
    list.rebuildContent();
    EXPECT_EQ (rig.snapshot (first).state, "paused");
    EXPECT_EQ (list.cards[0]->primaryButton.glyph, &glyphPlay);
    EXPECT_EQ (list.cards[0]->info.bar.colour, juce::Colour (0xFFD48806u));
    more[TRANS ("TorrentResumeAll")]();
    EXPECT_EQ (rig.snapshot (first).state, "downloading");

    // The menu's cancel keeps the saved record: it comes back as a saved row, which resumes.
    menuActions (list.cards[0]->buildMenu())[TRANS ("TorrentDlCancel")]();
    ASSERT_TRUE (waitFor ([&]
                          {
                              list.rebuildContent();
                              return list.savedRows.size() == 1 && list.cards.size() == 1;
                          }))
        << "first " << rig.snapshot (first).state << " at " << rig.snapshot (first).bytesDone << " bytes, second "
        << rig.snapshot (second).state << "; " << list.savedRows.size() << " saved rows, " << list.cards.size() << " cards";
    auto* saved = list.savedRows[0];
    EXPECT_TRUE (saved->tile.dimmed);
    EXPECT_EQ (saved->info.bar.colour, juce::Colour (0xFFD48806u));
    EXPECT_EQ (bar.downloadingCount, 2);
    EXPECT_EQ (menuTexts (saved->buildMenu()).joinIntoString ("|"), TRANS ("TorrentDlResume2") + "|" + TRANS ("TorrentDlOpenFolder") + "|"
                                                                          + TRANS ("TorrentCopyMagnet") + "|" + TRANS ("TorrentDlForget"));
    more[TRANS ("TorrentSpeedUnlimited")]();
    more["3"]();
    saved->primaryButton.onClick();
    ASSERT_TRUE (waitFor ([&]
                          {
                              list.rebuildContent();
                              return list.savedRows.isEmpty() && list.cards.size() == 2;
                          }));
    ASSERT_TRUE (waitFor ([&]
                          {
                              for (auto& s : rig.manager->getSnapshots())
                                  if (s.state != "completed")
                                      return false;
                              return true;
                          }, 60000))
        << [&]
           {
               juce::StringArray states;
               for (auto& s : rig.manager->getSnapshots())
                   states.add (s.taskId + " " + s.state + " " + s.error);
               return states.joinIntoString (", ");
           }();

    // A failed task beside the completed ones; clear finished: No keeps all, Yes drops them.
    const auto failed = rig.manager->startMagnetDownload ("magnet:?xt=urn:btih:" + juce::String::repeatedString ("ab", 20), rig.out, {}, false, nullptr,
                                                          nullptr, nullptr);
    ASSERT_TRUE (waitFor ([&] { return rig.snapshot (failed).state == "failed"; }));
    list.rebuildContent();
    EXPECT_EQ (list.cards.size(), 3);
    EXPECT_EQ (bar.finishedCount, 2);
    more[TRANS ("TorrentClearFinished")]();
    answerAlert (0, TRANS ("TorrentRemoveRecordTitle"));
    EXPECT_EQ (rig.manager->getSnapshots().size(), 3u);
    EXPECT_EQ (rig.manager->getFinishedTasks().size(), 2u);
    more[TRANS ("TorrentClearFinished")]();
    answerAlert (1, TRANS ("TorrentRemoveRecordTitle"));
    ASSERT_TRUE (waitFor ([&] { return rig.manager->getSnapshots().empty(); }, 10000));
    EXPECT_TRUE (rig.manager->getFinishedTasks().empty());
    list.rebuildContent();
    EXPECT_TRUE (list.cards.isEmpty());
    EXPECT_FALSE (list.hasContent);
    EXPECT_TRUE (rig.out.getChildFile ("Big/1.flac").existsAsFile()); // files stay

    // One link and a line of garbage: the dialog for the link and a count of what was skipped.
    showTorrentNewTaskPrompt();
    activeTorrentNewTaskPrompt()->getEditor().setText (magnetOf (other) + "\nnot a torrent at all", false);
    activeTorrentNewTaskPrompt()->tryStart();
    EXPECT_NE (activeTorrentDownloadDialog(), nullptr);
    answerAlert (1, TRANS ("TorrentNewTitle"));
    closeTorrentDialogs();
    requestShowTorrentDownloadsWindow ({});
}

// The whole road from a magnet link with real programs on loopback: opentracker tracks an album
// that transmission-daemon seeds; the dialog resolves it over the metadata exchange, the audio
// quick selection and Start hand it to the downloads window, which follows it to the Finished tab.
TEST (TorrentUiSeeder, MagnetThroughTheDialogToTheFinishedTab)
{
    if (! haveDisplay())
        GTEST_SKIP() << "the dialog and the window need a display";
    if (! havePrograms ({ "/usr/bin/mktorrent", "/usr/bin/opentracker", "/usr/bin/transmission-daemon" }))
        GTEST_SKIP() << "test peers are not installed (scripts/setup.sh)";
    korvotest::TempDir tmp;
    ::chmod (tmp.get().getFullPathName().toRawUTF8(), 0755);
    const auto seed = tmp.file ("seed"), content = seed.getChildFile ("Album");
    const std::vector<std::pair<juce::String, std::string>> files { { "01 One.flac", pattern (700000, 21) },
                                                                   { "02 Two.mp3", pattern (500000, 22) },
                                                                   { "cover.jpg", pattern (60000, 23) },
                                                                   { "notes.txt", pattern (900, 24) } };
    for (const auto& [name, bytes] : files)
    {
        content.createDirectory();
        content.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    }
    const int trackerPort = freePort();
    const auto announce = "http://127.0.0.1:" + juce::String (trackerPort) + "/announce";
    const auto torrentFile = tmp.file ("album.torrent");
    ASSERT_EQ (korvotest::runCommand ("mktorrent -l 15 -a " + announce + " -o " + torrentFile.getFullPathName().quoted() + " "
                                      + content.getFullPathName().quoted() + " >/dev/null 2>&1"),
               0);
    juce::MemoryBlock raw;
    torrentFile.loadFileAsData (raw);
    const auto info = parseTorrentData (raw.getData(), raw.getSize());
    const auto trackerDir = tmp.file ("tracker");
    trackerDir.createDirectory();
    ::chmod (trackerDir.getFullPathName().toRawUTF8(), 0755);
    trackerDir.getChildFile ("whitelist").replaceWithText (juce::String (info.infoHashHex) + "\n");
    Spawned tracker ({ "opentracker", "-i", "127.0.0.1", "-p", std::to_string (trackerPort), "-P", std::to_string (trackerPort), "-d",
                       trackerDir.getFullPathName().toStdString(), "-w", "/whitelist" },
                     tmp.file ("opentracker.log"));
    const auto conf = tmp.file ("transmission");
    const int peerPort = freePort(), rpcPort = freePort();
    conf.getChildFile ("watch").createDirectory();
    torrentFile.copyFileTo (conf.getChildFile ("watch/album.torrent"));
    Spawned seeder ({ "transmission-daemon", "-f", "-g", conf.getFullPathName().toStdString(), "-w", seed.getFullPathName().toStdString(), "-c",
                      conf.getChildFile ("watch").getFullPathName().toStdString(), "-p", std::to_string (rpcPort), "-r", "127.0.0.1", "-P",
                      std::to_string (peerPort), "-O", "-Y", "-M", "--no-utp", "-et", "-T" },
                    tmp.file ("transmission.log"));

    // The dialog starts once the tracker lists the seeder on its own port, as it does a few
    // seconds after the daemon's start (an earlier start meets no peer and offers Retry).
    const int seedPort = peerPort;
    const auto listed = juce::Time::getMillisecondCounter() + 60000;
    bool seen = false;
    while (! seen && juce::Time::getMillisecondCounter() < listed)
    {
        try
        {
            for (const auto& p : trackerAnnounce (announce.toStdString(), info.infoHash, "-TB1000-uiseedtest01", 1, 3000, nullptr))
                seen = seen || p.port == seedPort;
        }
        catch (const TorrentError&)
        {
        }
        if (! seen)
            juce::Thread::sleep (200);
    }
    ASSERT_TRUE (seen) << "the seeder never announced";

    UiRig rig;
    struct CloseDialogs
    {
        ~CloseDialogs() { closeTorrentDialogs(); }
    } closeDialogs;
    rig.manager->setLastSaveDir (rig.out);
    std::unique_ptr<TorrentDownloadsWindow> window;
    requestShowTorrentDownloadsWindow ([&] { window = std::make_unique<TorrentDownloadsWindow>(); });
    const auto magnet = "magnet:?xt=urn:btih:" + juce::String (info.infoHashHex) + "&dn=Album&tr=" + juce::URL::addEscapeChars (announce, true);
    showTorrentDownloadDialog ("  " + magnet + "\n");
    auto* dialog = activeTorrentDownloadDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getSaveDir(), rig.out);
    // transmission-daemon starts answering after its own check and first announce.
    ASSERT_TRUE (waitFor ([&] { return activeTorrentDownloadDialog() != nullptr && activeTorrentDownloadDialog()->getFileRows().size() == 4; }, 120000))
        << (activeTorrentDownloadDialog() != nullptr ? activeTorrentDownloadDialog()->getStatusText() : juce::String ("closed"));
    EXPECT_EQ (dialog->getStatusText(), "Album  -  4 " + TRANS ("TorrentDlFilesCount") + "  -  " + formatSize (1260900));
    EXPECT_TRUE (dialog->getButton ("TorrentDlStart").isEnabled());
    dialog->getButton ("TorrentSelAudio").triggerClick();
    ASSERT_TRUE (waitFor ([&] { return ! dialog->getFileRows()[2]->selected; }, 5000));
    juce::StringArray ticked;
    for (auto* row : dialog->getFileRows())
        if (row->selected)
            ticked.add (row->path);
    EXPECT_EQ (ticked.joinIntoString ("|"), "01 One.flac|02 Two.mp3");
    // Start the instant the files are listed: the download dials the seeder that just gave the metadata.
    dialog->getButton ("TorrentDlStart").triggerClick();
    ASSERT_TRUE (waitFor ([&] { return activeTorrentDownloadDialog() == nullptr && window != nullptr; }, 5000));

    auto& list = window->getList();
    ASSERT_TRUE (waitFor ([&] { return list.cards.size() == 1; }, 10000));
    ASSERT_TRUE (waitFor ([&] { return list.cards.size() == 1 && list.cards[0]->snapshot.state == "completed"; }, 120000))
        << list.cards[0]->snapshot.state << " " << list.cards[0]->snapshot.error;
    auto& bar = window->getTopBar();
    ASSERT_TRUE (waitFor ([&] { return bar.finishedCount == 1 && bar.downloadingCount == 0; }, 5000));
    EXPECT_FALSE (list.cards[0]->isVisible());
    bar.mouseDown (clickAt (bar, bar.tabBounds[1].getCentreX(), bar.tabBounds[1].getCentreY()));
    EXPECT_EQ (list.activeTab, 1);
    EXPECT_TRUE (list.cards[0]->isVisible());
    EXPECT_EQ (list.cards[0]->info.bar.colour, juce::Colour (0xFF52C41Au));
    EXPECT_EQ (list.cards[0]->primaryButton.glyph, &glyphFolder);
    for (int i = 0; i < 2; ++i)
    {
        juce::MemoryBlock got;
        rig.out.getChildFile ("Album").getChildFile (files[(size_t) i].first).loadFileAsData (got);
        EXPECT_EQ (std::string (static_cast<const char*> (got.getData()), got.getSize()), files[(size_t) i].second);
    }
    window.reset();
    requestShowTorrentDownloadsWindow ({});
}

// The running player: "--torrent-autostart" downloads at once without the dialog, and a quit
// while the download runs leaves the resume file with the progress made, not with what the
// first save wrote (the quit ends the process without destructors).
TEST (TorrentPlayerProcess, AnAutostartDownloadsAtOnceAndTheQuitKeepsTheProgress)
{
    using korvotest::PlayerProcess;
    if (! haveDisplay())
        GTEST_SKIP() << "the player needs a display";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    LocalTorrent album ("Slow Album", { { { "1.flac" }, pattern (4 * 1024 * 1024, 31) }, { { "2.flac" }, pattern (1024 * 1024, 32) } });
    FakePeer peer (album.hash, album.data, album.pieceLength);
    UiRig rig;
    rig.setPeers ({ peer.address().port });
    const auto torrentFile = rig.torrentFile (album.info, "slow.torrent");

    korvotest::TempDir home;
    const auto resume = PlayerProcess::dataFolderOf (home.get()).getChildFile ("torrent_resume.json");
    ASSERT_TRUE (resume.getParentDirectory().createDirectory());
    // 256 KB/s: the 5 MB take about 20 s, long after the first save.
    ASSERT_TRUE (resume.replaceWithText (R"({"tasks":[],"finished":[],"settings":{"maxConcurrent":3,"speedLimitBps":262144,"lastSaveDir":""}})"));
    PlayerProcess player (home.get());
    juce::StringPairArray env;
    env.set ("KORVO_ONLINE_SERVICES", "off");
    struct Ender
    {
        pid_t pid;
        ~Ender()
        {
            if (pid > 0 && ::kill (pid, SIGKILL) == 0)
                PlayerProcess::waitForExit (pid, 10000);
        }
    } first { player.start ({ "--torrent-autostart", torrentFile.getFullPathName() }, env) };
    ASSERT_GT (first.pid, 0);
    ASSERT_TRUE (player.waitForLog ("autostart task torrent-1 launched: " + torrentFile.getFullPathName().substring (0, 60), 20000)) << player.runLog();

    // Progress lines come every 2 s; wait for one past half a megabyte.
    juce::int64 loggedKb = 0;
    ASSERT_TRUE (waitFor ([&]
                          {
                              juce::StringArray lines;
                              lines.addLines (player.runLog());
                              for (const auto& l : lines)
                                  if (l.contains ("autostart torrent-1: "))
                                      loggedKb = juce::jmax (loggedKb, l.fromFirstOccurrenceOf ("autostart torrent-1: ", false, false).getLargeIntValue());
                              return loggedKb >= 512;
                          }, 60000)) << player.runLog();
    ASSERT_LT (loggedKb, 5 * 1024) << "finished before the quit";

    ASSERT_EQ (::kill (first.pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (first.pid, 20000), 0);
    first.pid = -1;
    const auto saved = juce::JSON::parse (resume.loadFileAsString());
    ASSERT_EQ (saved["tasks"].size(), 1) << resume.loadFileAsString();
    const auto task = saved["tasks"][0];
    EXPECT_TRUE (task["infoHash"].toString().equalsIgnoreCase (juce::String (album.hex)));
    EXPECT_GE ((juce::int64) task["bytesDone"], loggedKb * 1024) << resume.loadFileAsString();
    juce::int64 fileBytes = 0;
    for (const auto& b : *task["fileBytes"].getArray())
        fileBytes += (juce::int64) b;
    EXPECT_GE (fileBytes, loggedKb * 1024);
    EXPECT_FALSE (player.runLog().contains ("TorrentNewTitle"));
}
