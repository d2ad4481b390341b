// The image lightbox over the player's own window, opened from the album banner as a click opens
// it: it covers the window's content at every size the window takes while it is open.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/AllMusic/ImageLightbox.h"

namespace allmusiclightbox_detail
{
// The window with a library of albums that have covers, on the All Music page's Albums tab.
class LightboxOverWindow : public korvotest::PlainMainWindowTest
{
protected:
    void setUpOverWindow() override
    {
        auto& mc = *main->mc;
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
        auto& library = mc.getMusicLibrary();
        ASSERT_TRUE (korvotest::fillGeneratedLibrary (library, 22, true));
        library.rebuildSummaries();
        mc.getNavList().setSelectedRow (3);
        page = dynamic_cast<AllMusicPageComponent*> (mc.getPageManager()->getPage (PageManager::Slot::AllMusic));
        ASSERT_NE (page, nullptr);
        const int installed = page->getNumSnapshotsInstalled();
        page->rebuildSharedData();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->getNumSnapshotsInstalled() > installed; }, 20000));
        page->tabBar.onTabSelected (AllMusicTabId::Albums);
    }

    void TearDown() override
    {
        if (page != nullptr)
            korvotest::runMessageLoopUntil ([&] { return page->getWorkerState()->getNumRunning() == 0; }, 10000);
    }

    ImageLightbox* lightbox() const
    {
        for (auto* child : main->mc->getChildren())
            if (auto* box = dynamic_cast<ImageLightbox*> (child))
                return box;
        return nullptr;
    }

    AllMusicPageComponent* page = nullptr;
};
} // namespace allmusiclightbox_detail

using namespace allmusiclightbox_detail;

// Shrunk, grown and put back while the cover is open: the backdrop covers the whole window, the
// close button keeps its place at the window's top right corner (it was left outside a smaller
// window, out of reach) and the picture stays centred; that button then closes it.
TEST_F (LightboxOverWindow, CoversTheWindowAtEverySizeItTakesWhileOpen)
{
    auto& mc = *main->mc;
    auto& tab = page->tabContainer.albumsTab;
    ASSERT_FALSE (tab.grid.getAlbums().isEmpty());
    tab.grid.onItemClicked (0);
    auto& banner = page->albumBanner;
    ASSERT_TRUE (banner.isShowing());
    ASSERT_TRUE (banner.getCoverImage().isValid());

    // A click on the banner's picture, right of its texts.
    auto* peer = main->window.getPeer();
    ASSERT_NE (peer, nullptr);
    korvotest::clickOnPeer (*peer, main->window, banner, { banner.getWidth() - 30, banner.getHeight() - 20 });
    auto* box = lightbox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getBounds(), mc.getLocalBounds());

    for (const auto size : { juce::Point<int> (1000, 640), juce::Point<int> (1700, 1000), juce::Point<int> (1400, 900) })
    {
        main->window.setSize (size.x, size.y);
        ASSERT_LE (std::abs (mc.getWidth() - size.x) + std::abs (mc.getHeight() - size.y), 4); // the window's border
        ASSERT_EQ (lightbox(), box);
        EXPECT_EQ (box->getBounds(), mc.getLocalBounds()) << box->getBounds().toString() << " in " << size.toString();
        EXPECT_EQ (box->getCloseButton().getBounds(), juce::Rectangle<int> (mc.getWidth() - 52, 16, 36, 36))
            << box->getCloseButton().getBounds().toString() << " in " << size.toString();
        EXPECT_EQ (box->getDisplayedImageBounds().getCentre(), mc.getLocalBounds().toFloat().getCentre())
            << box->getDisplayedImageBounds().toString() << " in " << size.toString();
    }

    korvotest::clickOnPeer (*peer, main->window, box->getCloseButton(), { 18, 18 });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lightbox() == nullptr; }, 5000));
}
