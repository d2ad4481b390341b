/*
 * Paints a fixed help page and shows it in a scrolling window. On each resize the window gives the
 * page the viewport's width less the scroll bar, asks it how tall it must be at that width and
 * sets that height, which is what the viewport scrolls over. Measuring and painting are separate
 * passes that share the line heights and the paragraph style. A margin or gap changed in one has
 * to be changed in the other, or the page ends too early or in empty space.
 */
#include "UI/Settings/HelpBrowserWindow.h"
#include "Platform/WorkArea.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace helpbrowser_detail
{
juce::AttributedString paragraph (const char* key)
{
    juce::AttributedString s;
    s.setWordWrap (juce::AttributedString::byWord);
    s.setJustification (juce::Justification::left);
    s.setLineSpacing (7.0f);
    s.append (TRANS (key), Theme::Fonts::getBodyFont (17.0f), Theme::Colours::dialogDarkTextSecondary);
    return s;
}

int measuredHeight (const char* key, float width)
{
    juce::TextLayout layout;
    layout.createLayout (paragraph (key), width);
    // Rounded up, so that a fraction of a pixel does not cut the last line.
    return (int) std::ceil (layout.getHeight());
}
} // namespace helpbrowser_detail

int helpLineHeight (const HelpLine& line)
{
    // Indexed by HelpLine::Kind, Title at 0 to Code at 6, so the enum and this table must keep the
    // same order. Spacer carries its own height, and a kind outside the table takes no room.
    static constexpr int heights[] = { 52, 32, 42, 34, 32, 30, 30 };
    if (line.kind == HelpLine::Spacer)
        return line.spacing;
    return (line.kind >= 0 && line.kind < (int) std::size (heights)) ? heights[line.kind] : 0;
}

HelpBrowserComponent::HelpBrowserComponent (HelpTopic t) : topic (t) {}

HelpBrowserComponent::~HelpBrowserComponent() = default;

int HelpBrowserComponent::getRequiredContentHeight (int width) const
{
    if (topic == HelpTopic::RemoteControlHelp)
    {
        // The margins of 16 above and below the lines, as in paint.
        int h = 32;
        for (const auto& line : buildOscHelpLines())
            h += helpLineHeight (line);
        return h;
    }

    // Takes off paint's margin of 24 on either side but keeps at least 100 for the text: 792 gives
    // 744, 120 gives 100.
    const auto layoutWidth = (float) (width < 149 ? 100 : width - 48);
    // 104 is all but the text: margins of 16 and 16, the header's 40, the gap of 18 under it and
    // the 14 between the paragraphs.
    return 104 + helpbrowser_detail::measuredHeight ("3rdToolsP1", layoutWidth) + helpbrowser_detail::measuredHeight ("3rdToolsP2", layoutWidth);
}

void HelpBrowserComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dialogDarkBackground);
    const juce::Rectangle<int> area (24, 16, juce::jmax (getWidth() - 48, 0), juce::jmax (getHeight() - 32, 0));

    if (topic == HelpTopic::Disclaimer)
    {
        paintToolsDisclaimer (g, area);
        return;
    }
    if (topic != HelpTopic::RemoteControlHelp)
        return;

    const auto w = area.getWidth();
    int y = area.getY();
    for (const auto& line : buildOscHelpLines())
    {
        if (line.kind == HelpLine::Spacer)
        {
            y += line.spacing;
            continue;
        }

        juce::Font font;
        juce::Colour colour;
        // Code lines are shown literally, read as UTF-8; the other kinds hold translation keys.
        juce::String text = line.kind == HelpLine::Code ? juce::String (juce::CharPointer_UTF8 (line.text)) : TRANS (line.text);
        int x = 24, bw = w, bh = 26;
        // Each kind's box is lower than its row in helpLineHeight, 48 of 52 for a title, so
        // neighbouring lines do not overlap.
        switch (line.kind)
        {
            case HelpLine::Title:      font = Theme::Fonts::makeOpts (Theme::Fonts::dExtraBold, 28.0f); colour = Theme::Colours::textPrimary; bh = 48; break;
            case HelpLine::Subtitle:   font = Theme::Fonts::getBodyFont (18.0f); colour = Theme::Colours::tabText; break;
            case HelpLine::Section:    font = Theme::Fonts::makeOpts (Theme::Fonts::dMedium, 20.0f); colour = Theme::Colours::textPrimary; bh = 36; break;
            case HelpLine::Subsection: font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 17.0f); colour = Theme::Colours::textAccentLight; bh = 30; break;
            case HelpLine::Text:       font = Theme::Fonts::getBodyFont (16.0f); colour = Theme::Colours::tabText; break;
            case HelpLine::Bullet:
                font = Theme::Fonts::getBodyFont (16.0f);
                colour = Theme::Colours::tabText;
                text = "- " + text;
                // Indented and narrowed by the same 20, so the right edge stays put: with w at
                // 752, both 44 + 732 and 24 + 752 end at 776.
                x = 44;
                bw = w > 20 ? w - 20 : 0;
                break;
            case HelpLine::Code:       font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f); colour = Theme::Colours::focusOutline; bh = 24; break;
            default: break;
        }

        // Only lines that reach the visible part are drawn: the page is long.
        if (g.clipRegionIntersects ({ x, y, bw, bh }))
        {
            g.setFont (font);
            g.setColour (colour);
            g.drawText (text, x, y, bw, bh, juce::Justification::centredLeft, true);
        }
        // Undrawn lines advance y too, or the visible ones would be drawn too high.
        y += helpLineHeight (line);
    }
}

void HelpBrowserComponent::paintToolsDisclaimer (juce::Graphics& g, juce::Rectangle<int> area) const
{
    // The area is a copy used up from the top: each part drawn is cut off it, and no cut exceeds
    // what is left.
    auto header = area.removeFromTop (juce::jmin (40, area.getHeight()));
    if (auto icon = SvgIcons::createWarningIcon (26.0f, Theme::Colours::textPrimary, 212))
        icon->drawWithin (g, header.removeFromLeft (juce::jmin (36, header.getWidth())).toFloat(), juce::RectanglePlacement::centred, 1.0f);

    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dExtraBold, 26.0f));
    g.drawText (TRANS ("Disclaimer"), header, juce::Justification::centredLeft, true);

    area.removeFromTop (juce::jmin (18, area.getHeight()));
    for (auto* key : { "3rdToolsP1", "3rdToolsP2" })
    {
        juce::TextLayout layout;
        layout.createLayout (helpbrowser_detail::paragraph (key), (float) area.getWidth());
        layout.draw (g, { (float) area.getX(), (float) area.getY(), (float) area.getWidth(), juce::jmax (0.0f, layout.getHeight()) });
        // The 14 after the second paragraph is not part of the measured height; the limit absorbs
        // it.
        area.removeFromTop (juce::jmin ((int) std::ceil (layout.getHeight()) + 14, area.getHeight()));
    }
}

//==================================================================================================

HelpBrowserWindow::HelpBrowserWindow (HelpTopic t)
    : juce::DocumentWindow (t == HelpTopic::RemoteControlHelp ? TRANS ("RemoteControlHelp") : TRANS ("Disclaimer"),
                            Theme::Colours::dialogDarkBackground, juce::DocumentWindow::allButtons),
      topic (t)
{
    setOpaque (true);
    setUsingNativeTitleBar (false);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (36);
    setLookAndFeel (&lookAndFeel);

    viewport = std::make_unique<juce::Viewport>();
    page = std::make_unique<HelpBrowserComponent> (t);
    // The viewport does not own the page, nor the window the viewport: both belong to the
    // unique_ptr members.
    viewport->setViewedComponent (page.get(), false);
    viewport->setScrollBarsShown (true, false);
    setContentNonOwned (viewport.get(), true);

    setSize (800, 600);
    setResizable (true, false);
    setResizeLimits (600, 400, 1600, 1200);
}

HelpBrowserWindow::~HelpBrowserWindow()
{
    setVisible (false);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // The look and feel is a member and is destroyed before the base class, so the window must
    // stop using it first.
    setLookAndFeel (nullptr);
    // Taken apart from the outside in: the window drops the viewport, then the viewport goes
    // before the page it shows.
    clearContentComponent();
    viewport.reset();
    page.reset();
}

void HelpBrowserWindow::showCentered()
{
    juce::Rectangle<int> area;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;
    area = area.reduced (40);
    // On a tiny or absent display the margin of 40 makes the size negative, so it is held at zero.
    // A work area of 1920 by 1040 at the origin puts the window at 560, 220.
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    const auto placed = juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::doNotResize)
                            .appliedTo (juce::Rectangle<int> (0, 0, 800, 600), area);
    setBounds (placed);
    // setBounds calls this only when the size changes. An already 800 by 600 window still has to
    // measure its page again, as the translated text may have a new length.
    resized();
    setVisible (true);
    toFront (true);
}

void HelpBrowserWindow::resized()
{
    juce::DocumentWindow::resized();
    // A resize can arrive during construction, before these two exist.
    if (viewport != nullptr && page != nullptr)
    {
        const auto w = viewport->getWidth() - viewport->getScrollBarThickness();
        page->setSize (w, page->getRequiredContentHeight (w));
    }
}

void HelpBrowserWindow::closeButtonPressed()
{
    setVisible (false);
}

bool HelpBrowserWindow::keyPressed (const juce::KeyPress& key)
{
    return viewport != nullptr && viewport->keyPressed (key);
}
