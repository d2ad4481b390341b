#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/ImportProgressOverlay.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// A window whose library holds one folder, Jazz with two tracks, imported through the window.
class LibraryChangeBurst : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
        jazz = korvotest::makeSilentFolder (tmp.file ("music/Jazz"), { "j1", "j2" });
        ASSERT_TRUE (korvotest::importThroughWindow (*mc, jazz));
    }

    void TearDown() override { korvotest::closeWindowOver (mc, previousData); }

    MusicLibrary& library() { return mc->getMusicLibrary(); }

    ImportProgressOverlay* importOverlay()
    {
        for (auto* child : mc->getChildren())
            if (auto* overlay = dynamic_cast<ImportProgressOverlay*> (child))
                return overlay;
        return nullptr;
    }

    TempDir tmp;
    juce::File previousData, jazz;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

// The import overlay counts the tracks the scan writes, for an import and for a rescan of a
// folder from its menu. The overlay is held open at the end of the scan, once every track is in.
TEST_F (LibraryChangeBurst, TheImportOverlayCountsTheScannedTracks)
{
    auto& import = *mc->getImportManager();
    const auto realClose = import.hooks.closeOverlay;
    bool closeAsked = false;
    import.hooks.closeOverlay = [&] { closeAsked = true; };

    const auto albums = korvotest::makeSilentFolder (tmp.file ("music/Albums"),
                                                     { "a01", "a02", "a03", "a04", "a05", "a06", "a07", "a08", "a09", "a10", "a11", "a12" });
    const struct
    {
        const char* how;
        std::function<void()> start;
        int tracks;
    } cases[] = {
        { "import", [&] { import.loadFolder (albums); }, 12 },
        { "rescan", [&] { import.rescanFolderByPath (jazz); }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        closeAsked = false;
        c.start();
        auto* overlay = importOverlay();
        ASSERT_NE (overlay, nullptr);
        EXPECT_EQ (overlay->getCountLabel().getText(), "0 " + TRANS ("TracksScanned"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return closeAsked; }, 60000));
        ASSERT_EQ (importOverlay(), overlay);
        const auto expected = juce::String (c.tracks) + " " + TRANS ("TracksScanned");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return overlay->getCountLabel().getText() == expected; }, 2000))
            << overlay->getCountLabel().getText();
        realClose();
        EXPECT_EQ (importOverlay(), nullptr);
    }
}
