#include "Gui/WindowTestKit.h"
#include "UI/MainWindowLayout.h"
#include "UI/PageManager.h"
#include "UI/VisualizationManager.h"

namespace vismode_test
{
TEST (VisualizationMode, TheBarsCoverEntersAndEscapeRestoresTheWindow)
{
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1728, 972);
    auto& vis = *mc->getVisualizationManager();
    vis.setVisualizationEffect (ShaderVisualizationCommon::CyberGrid); // not a remembered static background
    auto* pages = mc->getPageManager();
    ASSERT_NE (pages, nullptr);
    const auto viewBefore = pages->getCurrentView();
    juce::Array<juce::Component*> shownBefore;
    for (auto* c : mc->getChildren())
        if (c->isVisible())
            shownBefore.add (c);
    ASSERT_TRUE (mc->getBottomBar().isVisible());

    // No track: the cover does nothing.
    const juce::Point<int> cover { 10 + 25, 972 - 62 + 25 };
    mc->getPlaybackEngine().currentIndex = -1;
    mc->mouseDown (korvotest::mouseAt (*mc, cover));
    EXPECT_FALSE (vis.active);

    mc->getPlaybackEngine().currentIndex = 0;
    mc->mouseDown (korvotest::mouseAt (*mc, cover));
    ASSERT_TRUE (vis.active);
    auto* renderer = vis.getRenderer();
    ASSERT_NE (renderer, nullptr);
    EXPECT_TRUE (renderer->isVisible());
    EXPECT_EQ (renderer->getBounds(), mc->getLocalBounds());
    auto* overlay = vis.getOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), mc->getLocalBounds());
    EXPECT_GT (mc->getIndexOfChildComponent (overlay), mc->getIndexOfChildComponent (renderer)) << "the overlay is above";
    for (auto* c : mc->getChildren())
        if (c != renderer && c != overlay)
            EXPECT_FALSE (c->isVisible()) << c->getName();

    // A resize keeps it over the whole window.
    mc->setSize (1400, 800);
    EXPECT_EQ (renderer->getBounds(), mc->getLocalBounds());

    EXPECT_TRUE (mc->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (vis.active);
    EXPECT_FALSE (renderer->isVisible());
    EXPECT_FALSE (overlay->isVisible());
    for (auto* c : shownBefore)
        EXPECT_TRUE (c->isVisible()) << c->getName();
    EXPECT_EQ (pages->getCurrentView(), viewBefore);
}

TEST (VisualizationMode, StaticBackgroundPausesAndHidesTheRenderer)
{
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (800, 450);
    auto& vis = *mc->getVisualizationManager();
    vis.enterVisualizationMode (true);
    ASSERT_NE (vis.getRenderer(), nullptr);
    vis.setVisualizationEffect (ShaderVisualizationCommon::StaticBackground);
    EXPECT_FALSE (vis.getRenderer()->isVisible());
    EXPECT_TRUE (vis.getRenderer()->isPaused());
    EXPECT_EQ (vis.getRenderer()->getDisplayLinkHz(), 0);
    vis.setVisualizationEffect (ShaderVisualizationCommon::Fractal);
    EXPECT_TRUE (vis.getRenderer()->isVisible());
    EXPECT_EQ (vis.getRenderer()->getCurrentEffect(), ShaderVisualizationCommon::Fractal);
    vis.exitVisualizationMode();
}
}
