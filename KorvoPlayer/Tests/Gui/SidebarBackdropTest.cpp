// The sidebar's light ink over the blurred cover the window paints behind it: readable whatever
// the cover's colour, checked in the real window.
#include "Gui/WindowTestKit.h"
#include "Support/Contrast.h"
#include "UI/PageManager.h"
#include "UI/Theme/Theme.h"
#include "UI/Shell/VisualizationManager.h"

TEST (SidebarBackdrop, LightInkReadsOnEveryCover)
{
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1400, 900);
    mc->getPageManager()->showHistoryPage();
    ASSERT_FALSE (Theme::Colours::isSidebarInkDark()) << "the history page keeps the light ink";
    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    auto& nav = mc->getNavList();
    ASSERT_GE (nav.getRowTops().size(), 2u);
    // The first row (Home) is not the selected one here: plain ink on whatever is behind it.
    const auto firstRow = mc->getLocalArea (&nav, juce::Rectangle<int> (0, nav.getRowTops()[0], nav.getWidth(), 30));
    const auto sidebarBody = juce::Rectangle<int> (nav.getX() + 4, nav.getY(), nav.getWidth() - 8, mc->getHeight() - 120 - nav.getY());

    struct Case { const char* cover; juce::Colour colour; };
    const Case cases[] = {
        { "pale pink", juce::Colour (0xFFF2A6C4u) },
        { "white", juce::Colours::white },
        { "mid grey", juce::Colour (0xFF808080u) },
        { "yellow", juce::Colour (0xFFFFE14Du) },
        { "near black", juce::Colour (0xFF101010u) },
    };
    double worst = 21.0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.cover);
        juce::Image cover (juce::Image::RGB, mc->getWidth(), mc->getHeight(), false);
        cover.clear (cover.getBounds(), c.colour);
        vis->blurredBackground = cover;
        vis->blurredWidth = mc->getWidth();
        vis->blurredHeight = mc->getHeight();

        // What the window itself paints under the sidebar, pixel by pixel.
        juce::Image behind (juce::Image::ARGB, mc->getWidth(), mc->getHeight(), true);
        {
            juce::Graphics g (behind);
            mc->paint (g);
        }
        double brightest = 21.0;
        for (int y = sidebarBody.getY(); y < sidebarBody.getBottom(); y += 7)
            for (int x = sidebarBody.getX(); x < sidebarBody.getRight(); x += 7)
                brightest = std::min (brightest, korvotest::contrastRatio (Theme::Colours::sidebarText, behind.getPixelAt (x, y)));
        EXPECT_GE (brightest, 4.5) << "behind the sidebar";

        // And the row's text as the window shows it, children included.
        const auto shot = mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f);
        const double row = korvotest::textContrastIn (shot, firstRow);
        EXPECT_GE (row, 4.5) << "the Home row";
        worst = std::min ({ worst, brightest, row });
    }
    std::printf ("[contrast] sidebar over covers: worst %.2f:1\n", worst);
}
