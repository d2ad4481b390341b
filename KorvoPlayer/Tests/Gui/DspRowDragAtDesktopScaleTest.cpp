/*
 * Presses a sidebar row and drags it, then compares a snapshot of the ghost with one of the row,
 * pixel by pixel, after fading the row's colours.
 */
#include "Gui/DspPanelRig.h"
#include "Support/DesktopScale.h"

namespace dsprowdragatscale
{
using namespace dspwindowtest;
} // namespace dsprowdragatscale

using namespace dsprowdragatscale;

// The row that follows the pointer while an effect is dragged is the row itself at 85 %, with
// the pixels the screen has at scale 2, not a picture of it at one pixel a unit.
TEST (DspRowDragAtDesktopScale, TheDraggedRowKeepsItsPixels)
{
    // Declared before the rig, so the scale is in force while the panel is built and until it is
    // destroyed.
    const korvotest::ScopedDesktopScale scale (2.0f);
    PanelRig p;
    p.panel->setSize (1100, 720);
    auto& sidebar = p.panel->getSidebar();
    auto* row = sidebar.items[1];
    row->mouseDown (eventAt (*row, { 5.0f, 18.0f }));
    // Taken between press and drag, so the reference shows the pressed row before any drag changes
    // it.
    const auto rowPicture = row->createComponentSnapshot (row->getLocalBounds(), false, 2.0f);
    row->mouseDrag (eventAt (*row, row->getLocalPoint (&sidebar, juce::Point<int> (5, 300)).toFloat()));
    ASSERT_NE (nullptr, sidebar.dragGhost);
    auto& ghost = *sidebar.dragGhost;
    const auto ghostPicture = ghost.createComponentSnapshot (ghost.getLocalBounds(), true, 2.0f);

    const int w = juce::jmin (rowPicture.getWidth(), ghostPicture.getWidth());
    const int h = juce::jmin (rowPicture.getHeight(), ghostPicture.getHeight());
    // These floors keep the loop from passing on empty or tiny pictures.
    ASSERT_GT (w, 100);
    ASSERT_GT (h, 40);
    int off = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto want = rowPicture.getPixelAt (x, y).getPixelARGB();
            auto want85 = want;
            // Colours are premultiplied, so fading scales all four channels: opaque red 200
            // becomes about alpha 217, red 170. The tolerance of 3 absorbs rounding.
            want85.multiplyAlpha (0.85f);
            const auto got = ghostPicture.getPixelAt (x, y).getPixelARGB();
            const bool near = std::abs ((int) got.getAlpha() - (int) want85.getAlpha()) <= 3
                              && std::abs ((int) got.getRed() - (int) want85.getRed()) <= 3
                              && std::abs ((int) got.getGreen() - (int) want85.getGreen()) <= 3
                              && std::abs ((int) got.getBlue() - (int) want85.getBlue()) <= 3;
            off += near ? 0 : 1;
        }
    EXPECT_EQ (off, 0) << "pixels of the dragged row unlike the row, of " << w * h;
    row->mouseUp (eventAt (*row, { 5.0f, 18.0f }));
}
