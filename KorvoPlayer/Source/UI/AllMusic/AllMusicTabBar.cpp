/*
 * Lays out, paints and hit-tests a centred row of pills. The constructor fills the tab array, and
 * its order gives the index used by layout, icon cache and hover. Painting and hit testing start
 * from the same fixed rectangle and apply the tab's current scale, so a click lands on the pill as
 * drawn. Mouse movement changes the hovered index and starts an animation from the present scales.
 * A click is only handed to the callback; the highlight moves when the owner calls setActiveTab.
 */
#include "UI/AllMusic/AllMusicTabBar.h"

#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

AllMusicTabBar::AllMusicTabBar()
{
    setOpaque (false);
    using Factory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
    const struct { AllMusicTabId id; const char* label; Factory icon; juce::Colour colour; } rows[] = {
        { AllMusicTabId::Overview, "Overview", &SvgIcons::createChartIcon, juce::Colour (0xFFFF8C42u) },
        { AllMusicTabId::Songs, "Songs", &SvgIcons::createMusicNoteIcon, Theme::Colours::accentPurple },
        { AllMusicTabId::Albums, "Albums", &SvgIcons::createAlbumIcon, Theme::Colours::tagColor2 },
        { AllMusicTabId::Artists, "Artists", &SvgIcons::createMicrophoneIcon, Theme::Colours::tagColor4 },
        { AllMusicTabId::Genres, "Genres", &SvgIcons::createGenresIcon, Theme::Colours::tagColor5 },
    };
    for (auto& r : rows)
    {
        TabState t;
        t.id = r.id;
        // A tab is named like a heading, whatever case the shared word has in running text.
        const auto label = TRANS (r.label);
        // Only the first letter changes: "songs" becomes "Songs", and an empty text stays empty.
        t.label = label.substring (0, 1).toUpperCase() + label.substring (1);
        t.icon = r.icon;
        t.colour = r.colour;
        t.active = r.id == activeTab;
        tabs.add (t);
    }
}

// Does not call onTabSelected, so the owner may call this from that callback without a loop.
void AllMusicTabBar::setActiveTab (AllMusicTabId id)
{
    if (id == activeTab)
        return;
    activeTab = id;
    for (auto& t : tabs)
        t.active = t.id == id;
    repaint();
}

juce::Rectangle<int> AllMusicTabBar::getPillBounds (int i) const
{
    const int n = tabs.size();
    const int w = getWidth(), h = getHeight();
    if (n == 0 || w < 1 || ! juce::isPositiveAndBelow (i, n))
        return {};
    // Pills are 120 wide at a step of 136, which leaves 16 between them. With five pills in a
    // width of 1000 the first starts at (1000 - 680 + 8) / 2 + 4 = 168 and the last ends at 832,
    // so both margins are 168. In a narrower bar x turns negative and both ends are cut alike.
    return { i * 136 + (w - n * 136 + 8) / 2 + 4, (h - 48) / 2, 120, 48 };
}

// The index must be valid. At scale 1.25 a pill grows from 120 x 48 to 150 x 60 about its centre.
juce::Rectangle<float> AllMusicTabBar::zoomedBounds (int i) const
{
    const auto r = getPillBounds (i).toFloat();
    const float s = tabs.getReference (i).scale;
    return r.withSizeKeepingCentre (juce::jmax (0.0f, r.getWidth() * s), juce::jmax (0.0f, r.getHeight() * s));
}

int AllMusicTabBar::getTabIndexAtPoint (juce::Point<int> p) const
{
    const auto pf = p.toFloat();
    for (int i = 0; i < tabs.size(); ++i)
    {
        // A bar without width gives empty rectangles, and the strict right and bottom tests keep
        // those from matching any point.
        const auto r = zoomedBounds (i);
        if (pf.x >= r.getX() && pf.y >= r.getY() && pf.x < r.getRight() && pf.y < r.getBottom())
            return i;
    }
    return -1;
}

void AllMusicTabBar::paint (juce::Graphics& g)
{
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f);
    for (int i = 0; i < tabs.size(); ++i)
    {
        const auto& t = tabs.getReference (i);
        const auto r = getPillBounds (i).toFloat();
        // Restores the transform after each pill; without it the zoom of one would carry over to
        // the next.
        juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::scale (t.scale, t.scale, r.getCentreX(), r.getCentreY()));

        g.setColour (Theme::Colours::black.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (r.translated (0.0f, 2.0f), 8.0f);
        g.setColour (t.active ? t.colour : Theme::Colours::white);
        g.fillRoundedRectangle (r, 8.0f);
        g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x26));
        g.drawRoundedRectangle (r, 8.0f, 1.0f);

        // Icon and label as one centred run.
        const auto ink = t.active ? Theme::Colours::white : Theme::Colours::black;
        const auto textArea = r.reduced (8.0f);
        const float iconSize = 18.0f, gap = 6.0f;
        // The inner width is 104, so a label gets at most 80 beside its icon; a longer one is
        // shortened when drawn.
        const float labelWidth = juce::jmin (textArea.getWidth() - iconSize - gap, font.getStringWidthFloat (t.label));
        const float runX = textArea.getCentreX() - (iconSize + gap + labelWidth) / 2.0f;
        // The ink colour is baked into the drawable, so each tab caches one icon for active and
        // one for inactive.
        auto& icon = icons[{ i, t.active }];
        if (icon == nullptr && t.icon != nullptr)
            icon = t.icon (iconSize, ink, 255);
        if (icon != nullptr)
            icon->drawWithin (g, { runX, textArea.getCentreY() - iconSize / 2.0f, iconSize, iconSize },
                              juce::RectanglePlacement::centred, 1.0f);
        g.setColour (ink);
        g.setFont (font);
        g.drawText (t.label, juce::Rectangle<float> (runX + iconSize + gap, textArea.getY(), labelWidth + 1.0f, textArea.getHeight()),
                    juce::Justification::centredLeft, true);
    }
}

void AllMusicTabBar::mouseMove (const juce::MouseEvent& e)
{
    const int index = getTabIndexAtPoint (e.getPosition());
    if (index != hoveredIndex)
    {
        hoveredIndex = index;
        startTabHoverAnimation();
    }
}

void AllMusicTabBar::mouseExit (const juce::MouseEvent&)
{
    // No pill has index -1, so every target scale becomes 1.
    hoveredIndex = -1;
    startTabHoverAnimation();
}

void AllMusicTabBar::mouseDown (const juce::MouseEvent& e)
{
    const int index = getTabIndexAtPoint (e.getPosition());
    if (index >= 0 && onTabSelected)
        onTabSelected (tabs.getReference (index).id);
}

void AllMusicTabBar::startTabHoverAnimation()
{
    if (tabs.isEmpty())
        return;
    // The running animation stops where it stands; the new one starts from the scales reached.
    if (hoverAnimator != nullptr)
        hoverAnimator->complete();
    // Each pill starts from its own scale: one at 1.1 heading for 1.25 stands at 1.175 when v is
    // 0.5.
    std::vector<float> start, target;
    for (int i = 0; i < tabs.size(); ++i)
    {
        start.push_back (tabs.getReference (i).scale);
        target.push_back (i == hoveredIndex ? 1.25f : 1.0f);
    }
    // The callback may outlive the component; the pointer then reads null and the step does
    // nothing.
    juce::Component::SafePointer<AllMusicTabBar> safe (this);
    hoverAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (200.0)
                        .withEasing (korvo::anim::Easings::createEaseOut())
                        .withValueChangedCallback ([safe, start, target] (float v)
                        {
                            if (safe == nullptr)
                                return;
                            for (int i = 0; i < safe->tabs.size() && i < (int) start.size(); ++i)
                                safe->tabs.getReference (i).scale = start[(size_t) i] + (target[(size_t) i] - start[(size_t) i]) * v;
                            safe->repaint();
                        })
                        .build();
    hoverUpdater.addAnimator (*hoverAnimator);
    hoverAnimator->start();
}
