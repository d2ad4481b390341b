/*
 * Shows one image in an undecorated, always-on-top window whose size is worked out from that image
 * and the primary display's scale.
 */
#include "UI/SplashWindow.h"
#include "UI/WindowGeometry.h"
#include "Utils/AssetsManager.h"

SplashWindow::SplashContentComponent::SplashContentComponent (juce::Image imageToShow) : image (std::move (imageToShow))
{
    // An opaque component must cover its whole area, which paint does by filling black before it
    // looks at the image.
    setOpaque (true);
}

void SplashWindow::SplashContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    if (image.isNull())
        return;

    const auto r = WindowGeometry::splashImageBounds (getWidth(), getHeight(), image.getWidth(), image.getHeight());
    if (image.getWidth() > 0 && image.getHeight() > 0)
        g.drawImage (image, r, juce::RectanglePlacement::stretchToFit);
    else
        g.drawImageAt (image, 0, 0);
}

SplashWindow::SplashWindow() : SplashWindow (AssetsManager::getInstance().appWideImage) {}

SplashWindow::SplashWindow (juce::Image image)
    : juce::DocumentWindow (TRANS ("KorvoPlayer"), juce::Colours::black, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    setResizable (false, false);
    setAlwaysOnTop (true);

    // The size is read before the image is moved into the content; afterwards the parameter would
    // be an empty image.
    const auto size = WindowGeometry::splashWindowSize (image, WindowGeometry::primaryDisplayScale());
    auto* content = new SplashContentComponent (std::move (image));
    content->setSize (size.x, size.y);
    setContentOwned (content, true);

    setSize (size.x, size.y);
    centreWithSize (size.x, size.y);
    // A window of no size cannot exist on X11; without an image there is nothing to show anyway.
    setVisible (size.x > 0 && size.y > 0);
}

// Deliberately empty: a close request leaves the splash up until its owner removes it.
void SplashWindow::closeButtonPressed() {}
