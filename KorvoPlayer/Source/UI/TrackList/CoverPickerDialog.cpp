/*
 * Shows the distinct covers of a set of tracks as clickable squares and reports the key of the
 * clicked one. Tracks become items, items become one cell each, and layoutGrid places the cells
 * inside a viewport. A click on a cell calls onCoverSelected and then onClose, while Cancel and a
 * plain Escape call onClose alone; taking the dialog down is left to whoever set onClose.
 * coverManager has to be set before setItemsFromTracks, or the grid comes out empty.
 */
#include "CoverPickerDialog.h"

#include "Library/CoverManager.h"
#include "Platform/PlatformUtils.h"
#include "Platform/X11ClientWindows.h"
#include "UI/Theme/Theme.h"

CoverPickerDialog::CoverImageComponent::CoverImageComponent (CoverItem i) : item (std::move (i))
{
    setOpaque (false);
}

void CoverPickerDialog::CoverImageComponent::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void CoverPickerDialog::CoverImageComponent::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void CoverPickerDialog::CoverImageComponent::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void CoverPickerDialog::CoverImageComponent::paint (juce::Graphics& g)
{
    const float S = (float) getWidth();
    const float base = juce::jmax (S - 4.0f, 0.0f);
    // The square grows by 4% around a fixed centre. In a 100 px cell it is 96 px wide from 2 to
    // 98, and hovered 99.84 px wide from 0.08, so it still fits the cell.
    const float side = hovered ? base * 1.04f : base;
    const float left = base / 2.0f + 2.0f - side / 2.0f;
    const auto square = juce::Rectangle<float> (left, left, side, side);
    if (item.image.isValid() && item.image.getWidth() > 0 && item.image.getHeight() > 0)
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (square, 6.0f);
        g.reduceClipRegion (clip);
        // The larger ratio fills the square and the clip cuts the rest: a 200 x 100 image in a 96
        // px square is scaled by 0.96 to 192 x 96 and loses 48 px on each side.
        const float scale = juce::jmax (square.getWidth() / (float) item.image.getWidth(), square.getHeight() / (float) item.image.getHeight());
        const int w = (int) ((float) item.image.getWidth() * scale), h = (int) ((float) item.image.getHeight() * scale);
        g.drawImage (item.image, (int) (square.getCentreX() - (float) w / 2.0f), (int) (square.getCentreY() - (float) h / 2.0f), w, h,
                     0, 0, item.image.getWidth(), item.image.getHeight());
    }
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (square, 6.0f, 1.0f);
    if (hovered)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1F));
        g.fillRoundedRectangle (square, 6.0f);
    }
}

void CoverPickerDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Tested before the enabled state, so a button with this background keeps white text even when
    // disabled.
    if (button.findColour (juce::TextButton::buttonColourId) == juce::Colour (0xFFE8A635u))
        g.setColour (juce::Colours::white);
    else if (! button.isEnabled())
        g.setColour (Theme::Colours::buttonBg);
    else
        g.setColour (Theme::Colours::placeholderGray);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4, 0), juce::Justification::centred, 1);
}

CoverPickerDialog::CoverPickerDialog()
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    dialogLookAndFeel = std::make_unique<LightDialogLookAndFeel>();
    setLookAndFeel (dialogLookAndFeel.get());

    auto label = [this] (juce::Label& l, const juce::String& text, juce::Font font, juce::Colour colour, juce::Justification j)
    {
        l.setText (text, juce::dontSendNotification);
        l.setFont (font);
        l.setColour (juce::Label::textColourId, colour);
        l.setJustificationType (j);
        addAndMakeVisible (l);
    };
    label (titleLabel, TRANS ("ChooseCover"), Theme::Fonts::makeOpts (Theme::Fonts::dSemiBold, 18.0f), Theme::Colours::dialogTextPrimary,
           juce::Justification::centredLeft);
    label (subtitleLabel, TRANS ("PickCoverFromSelection"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::dialogTextSecondary,
           juce::Justification::centredLeft);
    label (emptyLabel, TRANS ("NoCoverInSelection"), Theme::Fonts::getBodyFont (14.0f), Theme::Colours::dialogTextSecondary,
           juce::Justification::centred);
    // The helper above made it visible; rebuildGrid shows it when there is nothing to offer.
    emptyLabel.setVisible (false);

    cancelButton.setButtonText (TRANS ("Cancel"));
    cancelButton.setLookAndFeel (&buttonLookAndFeel);
    cancelButton.onClick = [this] { if (onClose) onClose(); };
    addAndMakeVisible (cancelButton);

    viewport = std::make_unique<juce::Viewport>();
    // The false leaves ownership here: gridContent is a member, and the viewport must not delete
    // it.
    viewport->setViewedComponent (&gridContent, false);
    viewport->setScrollBarsShown (true, false, true, true);
    viewport->setScrollBarThickness (6);
    addAndMakeVisible (*viewport);
}

CoverPickerDialog::~CoverPickerDialog()
{
    // The look-and-feel is a member and dies before the Component base, which must not be left
    // pointing at it.
    setLookAndFeel (nullptr);
    cancelButton.setLookAndFeel (nullptr);
    for (int i = cells.size(); --i >= 0;)
        cells.remove (i);
    viewport->setViewedComponent (nullptr, false);
}

void CoverPickerDialog::setItemsFromTracks (const juce::Array<MusicFile>& tracks)
{
    items.clear();
    // Used only as a switch in this method, since the thumbnails come from a static call.
    if (coverManager == nullptr)
    {
        rebuildGrid();
        return;
    }
    std::unordered_set<std::string> offered;
    offered.reserve (101);
    for (auto& t : tracks)
    {
        const auto& key = t.coverArtCacheKey;
        // Tracks with the keys A, A, none and B give two items, A and B, in track order.
        if (key.isEmpty() || offered.count (key.toStdString()) > 0)
            continue;
        auto thumb = CoverManager::getThumbnail (t.filePath, key, 1);
        // A key whose thumbnail fails stays unmarked: a later track of it may succeed.
        if (! thumb.isValid() || thumb.getWidth() <= 0 || thumb.getHeight() <= 0)
            continue;
        offered.insert (key.toStdString());
        items.add ({ key, thumb });
    }
    rebuildGrid();
}

void CoverPickerDialog::showOnDesktop (juce::Rectangle<int> screenBounds)
{
    setBounds (screenBounds);
    // Without a compositor the window's clear corners would come out black: it is then opaque
    // and square.
    rounded = PlatformUtils::isCompositorRunning();
    setOpaque (! rounded);
    // The window's style is fixed when it is created, so `rounded` and the opacity must be settled
    // before this call; paint() follows the same flag.
    addToDesktop (juce::ComponentPeer::windowIsTemporary | (rounded ? juce::ComponentPeer::windowIsSemiTransparent : 0));
    if (auto* peer = getPeer())
        PlatformUtils::findOrCreateVisualEffectView (peer->getNativeHandle(), 12, 16.0);
    setVisible (true);
    toFront (true);
}

void CoverPickerDialog::rebuildGrid()
{
    for (int i = cells.size(); --i >= 0;)
        cells.remove (i);
    gridContent.removeAllChildren();
    emptyLabel.setVisible (items.isEmpty());
    for (int i = 0; i < items.size(); ++i)
    {
        auto* cell = cells.add (new CoverImageComponent (items[i]));
        // Copied into the handler, so the answer doesn't depend on the item array staying as it
        // is.
        const auto key = items[i].key;
        cell->onClick = [this, key]
        {
            // The key is reported before the close, so the owner has it by the time it is asked to
            // take the dialog down.
            if (onCoverSelected)
                onCoverSelected (key);
            if (onClose)
                onClose();
        };
        gridContent.addAndMakeVisible (cell);
    }
    layoutGrid();
}

void CoverPickerDialog::layoutGrid()
{
    viewport->setBounds (gridArea);
    const int GW = gridArea.getWidth(), GH = gridArea.getHeight();
    const int ew = juce::jmin (GW, 360);
    emptyLabel.setBounds (gridArea.getX() + (GW - ew) / 2, gridArea.getY() + (GH - 40) / 2, ew, 40);
    if (GW < 1 || GH < 1 || items.isEmpty())
        return;
    // Cells are 100 px wide in steps of 112; the last column needs no gap, hence the added 12. A
    // 512 px grid gives 524 / 112 = 4 columns.
    const int columns = juce::jmax (1, (GW + 12) / 112);
    for (int k = 0; k < cells.size(); ++k)
        cells[k]->setBounds (112 * (k % columns), 112 * (k / columns), 100, 100);
    // Rounded up: 9 cells in 4 columns take 3 rows, and the content is 3 * 112 - 12 = 324 px high,
    // without a gap under the last row.
    const int rows = (cells.size() + columns - 1) / columns;
    gridContent.setBounds (0, 0, GW, 112 * rows - 12);
}

void CoverPickerDialog::resized()
{
    // Each band takes at most what is left, so a low window shrinks the later bands to nothing
    // instead of giving negative heights. At 560 x 480 the bands use 78 of 432 px, and the grid
    // gets 512 x 354 at y = 102.
    const int CW = juce::jmax (0, getWidth() - 48), CH = juce::jmax (0, getHeight() - 48);
    int remaining = CH;
    const int rowH = juce::jmin (32, remaining);
    remaining -= rowH;
    cancelButton.setBounds (24 + CW - 80, 24 + (rowH - 28) / 2, 80, 28);
    titleLabel.setBounds (24, 24, juce::jmax (0, CW - 92), rowH);
    int y = 24 + rowH;
    const int gap1 = juce::jmin (6, remaining);
    remaining -= gap1;
    y += gap1;
    const int subH = juce::jmin (20, remaining);
    subtitleLabel.setBounds (24, y, CW, subH);
    remaining -= subH;
    y += subH;
    const int gap2 = juce::jmin (20, remaining);
    remaining -= gap2;
    y += gap2;
    gridArea = { 24, y, CW, remaining };
    layoutGrid();
}

void CoverPickerDialog::paint (juce::Graphics& g)
{
    // Inset by half a pixel so that the 1 px outline falls on whole pixels and stays inside the
    // window.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, (float) getWidth() - 1.0f), juce::jmax (0.0f, (float) getHeight() - 1.0f));
    if (! rounded)
    {
        // An opaque window has nothing behind it to show through a translucent fill.
        g.fillAll (Theme::Colours::dialogBackground.withAlpha (1.0f));
        g.setColour (Theme::Colours::dialogBorder);
        g.drawRect (getLocalBounds(), 1);
        return;
    }
    g.setColour (Theme::Colours::dialogBackground.withAlpha ((juce::uint8) 0xD1));
    g.fillRoundedRectangle (r, 12.0f);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (r, 12.0f, 1.0f);
}

bool CoverPickerDialog::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with a modifier is left unhandled and can travel on to a parent; plain Escape is
    // consumed even when onClose is not set.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && ! mods.isCommandDown())
    {
        if (onClose)
            onClose();
        return true;
    }
    return false;
}
