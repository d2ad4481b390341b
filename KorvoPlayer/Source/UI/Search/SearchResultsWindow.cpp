#include "UI/Search/SearchResultsWindow.h"

#include "Platform/X11ClientWindows.h"
#include "UI/Theme/Theme.h"

SearchResultsWindow::SearchResultsWindow()
{
    setVisible (false);
    setOpaque (false);
    setWantsKeyboardFocus (false);
    addAndMakeVisible (results);
    activityWatch.onTick = [this] { followPlayerActivity(); };
}

SearchResultsWindow::~SearchResultsWindow()
{
    hidePopup();
    searchField = nullptr;
    overlay.reset();
}

void SearchResultsWindow::showPopup (juce::Component& parent)
{
    if (overlay == nullptr)
    {
        overlay = std::make_unique<Overlay>();
        juce::Component::SafePointer<SearchResultsWindow> safeThis (this);
        overlay->onClick = [safeThis]
        {
            if (safeThis == nullptr)
                return;
            if (safeThis->onDismiss)
                safeThis->onDismiss();
            else
                safeThis->hidePopup();
        };
    }
    overlay->searchField = searchField;
    overlay->setVisible (true);
    if (overlay->getParentComponent() != &parent)
        parent.addChildComponent (*overlay);
    overlay->toFront (false);
    overlay->setBounds (0, 0, parent.getWidth(), parent.getHeight());

    if (! isOnDesktop())
    {
        // The blurred native backdrop of other systems is a translucent fill here; without a
        // compositor the clear corners would show black, so the panel is painted opaque.
        translucent = PlatformUtils::isCompositorRunning();
        setOpaque (! translucent);
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    }
    setVisible (true);
    toFront (false);
    setAlwaysOnTop (true);
    awayWatch.seenActive = awayWatch.seenActive || playerHasFocus();
    if (! activityWatch.isTimerRunning())
    {
        awayWatch.inactivePolls = 0;
        activityWatch.startTimer (100);
    }
}

bool SearchResultsWindow::playerHasFocus()
{
    // Asked of the windows themselves: the framework's own flag is left unset by the focus going
    // back and forth between this window and the main one.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (juce::ComponentPeer::getPeer (i)->isFocused())
            return true;
    return false;
}

void SearchResultsWindow::followPlayerActivity()
{
    if (! isVisible())
    {
        activityWatch.stopTimer();
        return;
    }
    if (! awayWatch.poll (playerHasFocus()))
        return;
    activityWatch.stopTimer();
    if (onDismiss)
        onDismiss();
    else
        hidePopup();
}

void SearchResultsWindow::hidePopup()
{
    activityWatch.stopTimer();
    if (isOnDesktop())
        setAlwaysOnTop (false);
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    if (overlay != nullptr)
        overlay->setVisible (false);
    // The canvas's kept bands are not needed until the popup shows again.
    if (auto* picture = results.content.getCachedComponentImage())
        picture->releaseResources();
}

void SearchResultsWindow::paint (juce::Graphics& g)
{
    if (! panelCache.isValid() || panelCache.getWidth() != getWidth() || panelCache.getHeight() != getHeight()
        || panelCacheTranslucent != translucent)
    {
        // Opaque window: an opaque picture, which is copied rather than blended.
        panelCache = juce::Image (translucent ? juce::Image::ARGB : juce::Image::RGB, juce::jmax (1, getWidth()),
                                  juce::jmax (1, getHeight()), true);
        panelCacheTranslucent = translucent;
        juce::Graphics pg (panelCache);
        const auto bounds = getLocalBounds().toFloat();
        juce::Path panel;
        panel.addRoundedRectangle (bounds, 10.0f);
        if (! translucent)
        {
            // Opaque window: the corners take the colour of what lies under them in the main window.
            pg.fillAll (Theme::Colours::backgroundSurface.darker (0.35f));
        }
        pg.setColour (panelFill());
        pg.fillPath (panel);
        pg.setColour (Theme::Colours::overlayWhite15);
        pg.strokePath (panel, juce::PathStrokeType (1.0f));
    }
    // Inside its border and corners the panel is one colour, and filling pixels costs a fraction
    // of copying them: only the edges come from the picture.
    const auto clip = g.getClipBounds();
    const auto inner = getLocalBounds().reduced (panelEdge);
    g.setColour (panelFill());
    g.fillRect (inner.getIntersection (clip));
    juce::RectangleList<int> edges (getLocalBounds());
    edges.subtract (inner);
    g.setColour (juce::Colours::black); // copied at full opacity, not at the fill's
    for (auto r : edges)
    {
        r = r.getIntersection (clip);
        if (! r.isEmpty())
            g.drawImageAt (panelCache.getClippedImage (r), r.getX(), r.getY());
    }
}

juce::Colour SearchResultsWindow::panelFill() const
{
    return Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) (translucent ? 199 : 255));
}

void SearchResultsWindow::broughtToFront()
{
    // Done before the press is handled and before either window's focus events are read, so
    // neither window sees a change of focus and the field gets no loss or gain callback.
    auto* own = getPeer();
    auto* field = searchField.get();
    if (own == nullptr || field == nullptr || ! own->isFocused())
        return;
    if (auto* fieldPeer = field->getPeer(); fieldPeer != nullptr && fieldPeer != own)
        fieldPeer->grabFocus();
}

void SearchResultsWindow::resized()
{
    results.setBounds (getLocalBounds());
}

void SearchResultsWindow::Overlay::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

bool SearchResultsWindow::Overlay::hitTest (int x, int y)
{
    auto* field = searchField.get();
    if (field == nullptr)
        return true;
    const auto screenPoint = localPointToGlobal (juce::Point<int> (x, y));
    return ! field->getScreenBounds().contains (screenPoint);
}
