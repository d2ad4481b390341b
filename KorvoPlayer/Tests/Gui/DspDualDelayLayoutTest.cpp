// The dual delay tab at the DSP window's smallest and a roomy size: every fader's scale labels
// are whole, inside the fader, not cut at its right edge.
#include "DspPanelRig.h"
#include "UI/DspWindow/DualDelayControl.h"

namespace dspdualdelaylayouttest
{
constexpr int dualDelayTab = 10;

// Columns of `image` from `fromX` on that hold label ink (the labels are the only drawing there).
int inkColumnsFrom (const juce::Image& image, int fromX)
{
    int columns = 0;
    for (int x = fromX; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                ++columns;
                break;
            }
    return columns;
}
} // namespace dspdualdelaylayouttest

TEST (DspDualDelayLayout, ScaleLabelsStayInsideEveryFader)
{
    using namespace dspwindowtest;
    using namespace dspdualdelaylayouttest;
    PanelRig p;
    auto* control = dynamic_cast<DualDelayControl*> (p.panel->getControl (dualDelayTab));
    ASSERT_NE (nullptr, control);
    p.panel->selectTab (dualDelayTab);

    for (auto size : { juce::Point<int> (1000, 620), juce::Point<int> (1300, 860) })
    {
        p.panel->setSize (size.x, size.y);
        runPostedMessages();
        for (size_t i = 0; i < control->faders.size(); ++i)
        {
            auto& fader = control->faders[i];
            SCOPED_TRACE (juce::String (size.x) + " wide, fader " + fader.captionLabel.getText());
            ASSERT_GT (fader.getWidth(), 0);
            // Painted with room to its right: whatever lands past its width is cut off on screen.
            const int extra = 60;
            juce::Image image (juce::Image::ARGB, fader.getWidth() + extra, fader.getHeight(), true);
            {
                juce::Graphics g (image);
                fader.paint (g);
            }
            const int labelsFrom = fader.slider.getRight() + 12;
            EXPECT_GT (inkColumnsFrom (image, labelsFrom), 0) << "no scale labels drawn";
            EXPECT_EQ (0, inkColumnsFrom (image, fader.getWidth())) << "labels run past the fader's edge";
        }
    }
}
