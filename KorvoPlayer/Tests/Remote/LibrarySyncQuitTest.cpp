/*
 * Pulls one file from a scripted peer through the real main window and quits in the middle of the
 * transfer. The peer answers info and tree normally, so the window can connect and make a plan.
 * Only then is it told to hold requests open, which leaves a part file on disk for the quit to
 * deal with.
 */
#include "Gui/WindowTestKit.h"
#include "Remote/RoutesSync.h"
#include "Torrent/TorrentFakeHttp.h"
#include "UI/LibrarySyncWindow.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/ToolsManager.h"

#include <gtest/gtest.h>

namespace librarysyncquit
{
std::string okReply (const std::string& data)
{
    // data goes in as raw JSON, so it has to be a complete object or array.
    return torrenttest::FakeHttp::reply (R"({"status":"ok","version":"1.0.0","data":)" + data + "}");
}

// The system's quit while the sync window of the real main window pulls a file: the quit runs no
// destructor, and the half-received file must not stay behind in the user's folder.
TEST (LibrarySyncQuit, AQuitDuringAPullLeavesNoPartFile)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display for the main window (the suite runs under xvfb-run)";
    korvotest::TempDir tmp;
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);

    torrenttest::FakeHttp peer ([] (const std::string& path)
    {
        if (path == "/api/v1/sync/info")
            return okReply (R"({"deviceName":"Peer","platform":"linux","version":"1.0.0","stats":{},"libraries":[{"path":"/m","name":"m"}]})");
        if (path == "/api/v1/sync/tree?path=%2Fm")
            return okReply (R"([{"rel":"song.flac","size":100000,"mtime":1000}])");
        return torrenttest::FakeHttp::reply ("{}", "500 Oops");
    });

    mc->getToolsManager()->showLibrarySyncWindow();
    LibrarySyncWindow* w = nullptr;
    for (auto* t : korvotest::otherShowingWindows (*mc))
        if (auto* s = dynamic_cast<LibrarySyncWindow*> (t))
            w = s;
    ASSERT_NE (w, nullptr);
    const auto pumpUntil = [] (std::function<bool()> done) { return korvotest::runMessageLoopUntil (std::move (done), 20000); };
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
    w->manualAddressEditor.setText ("127.0.0.1:" + juce::String (peer.port()));
    w->addManualDevice();
    ASSERT_TRUE (pumpUntil ([&] { return w->connected && ! w->busy; }));
    w->setMode (2);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy && w->remoteSourcePath == "/m"; }));
    const auto into = tmp.file ("received");
    ASSERT_TRUE (into.createDirectory());
    w->chooseLocalFolder = [into] (std::function<void (const juce::File&)> pick) { pick (into); };
    w->browseLocalButton.onClick();
    w->analyze();
    ASSERT_TRUE (pumpUntil ([&] { return w->analyzed && ! w->busy; }));
    ASSERT_EQ (w->plan.size(), 1);

    // The peer takes the download's request and never answers it.
    peer.holdOpen = true;
    // Requests are held only from here on, because connecting, listing and analysing need the
    // peer's answers.
    w->startSync();
    const auto part = into.getChildFile (juce::String ("song.flac") + remote::sync::partSuffix);
    // A quit before the part file exists would prove nothing, so its creation is waited for first.
    ASSERT_TRUE (pumpUntil ([&] { return part.existsAsFile(); }));

    mc->prepareForFastExit();
    // Checked straight after the call, with mc still alive and no turn of the message loop in
    // between, so neither a destructor nor a later callback can have removed the file.
    EXPECT_FALSE (part.exists());
    EXPECT_FALSE (into.getChildFile ("song.flac").exists());

    korvotest::closeWindowOver (mc, previousData);
}
} // namespace librarysyncquit
