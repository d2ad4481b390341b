#include "UI/Torrent/TorrentRowWidgets.h"

#include "Library/MusicLibrary.h"
#include "UI/Theme/Theme.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/StringUtil.h"

namespace rowwidgets
{
juce::Rectangle<float> inset (juce::Rectangle<float> area, float fx, float fy)
{
    const auto dx = area.getWidth() * fx, dy = area.getHeight() * fy;
    return { area.getX() + dx, area.getY() + dy, juce::jmax (0.0f, area.getWidth() - 2 * dx), juce::jmax (0.0f, area.getHeight() - 2 * dy) };
}
} // namespace rowwidgets
using namespace rowwidgets;

void RowLabel::paint (juce::Graphics& g)
{
    if (isBeingEdited())
    {
        juce::Label::paint (g);
        return;
    }
    auto& lf = getLookAndFeel();
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    g.fillAll (findColour (backgroundColourId));
    const auto font = lf.getLabelFont (*this);
    const auto area = lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds());
    drawCachedFittedText (g, getText(), font, findColour (textColourId).withMultipliedAlpha (alpha), area, getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), getMinimumHorizontalScale());
    const auto outline = findColour (outlineColourId).withMultipliedAlpha (alpha);
    if (! outline.isTransparent())
    {
        g.setColour (outline);
        g.drawRect (getLocalBounds());
    }
}

void glyphPlay (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c)
{
    const auto r = inset (area, 0.32f, 0.28f);
    juce::Path p;
    p.addTriangle (r.getX(), r.getY(), r.getX(), r.getBottom(), r.getRight(), r.getCentreY());
    g.setColour (c);
    g.fillPath (p);
}

void glyphPause (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c)
{
    const auto r = inset (area, 0.36f, 0.28f);
    const auto left = r.getWidth() * 0.34f;
    const auto right = (r.getWidth() - left) * 0.5f;
    g.setColour (c);
    g.fillRoundedRectangle (r.getX(), r.getY(), left, r.getHeight(), 1.0f);
    g.fillRoundedRectangle (r.getRight() - right, r.getY(), right, r.getHeight(), 1.0f);
}

void glyphClose (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c)
{
    const auto r = inset (area, 0.34f, 0.34f);
    g.setColour (c);
    g.drawLine (r.getX(), r.getY(), r.getRight(), r.getBottom(), 1.6f);
    g.drawLine (r.getRight(), r.getY(), r.getX(), r.getBottom(), 1.6f);
}

void glyphRetry (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c)
{
    const auto r = inset (area, 0.30f, 0.30f);
    const auto radius = r.getWidth() / 2, cx = r.getCentreX(), cy = r.getCentreY();
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, -juce::MathConstants<float>::pi / 4, juce::MathConstants<float>::pi * 5 / 4, true);
    g.setColour (c);
    g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    const auto px = cx + 0.70710677f * radius, py = cy - 0.70710677f * radius;
    juce::Path head;
    head.addTriangle (px + 4.5f, py + 0.5f, px - 2.0f, py - 4.0f, px - 1.0f, py + 4.5f);
    g.fillPath (head);
}

void glyphFolder (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c)
{
    const auto r = inset (area, 0.18f, 0.28f);
    const auto L = r.getX(), T = r.getY(), W = r.getWidth(), H = r.getHeight();
    juce::Path p;
    p.startNewSubPath (L, T + 0.3f * H);
    p.lineTo (L, T + H);
    p.lineTo (L + W, T + H);
    p.lineTo (L + W, T + 0.16f * H);
    p.lineTo (L + 0.44f * W, T + 0.16f * H);
    p.lineTo (L + 0.32f * W, T);
    p.lineTo (L, T);
    p.closeSubPath();
    g.setColour (c);
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void GhostButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void GhostButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void GhostButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onSecondaryClick)
            onSecondaryClick();
    }
    else if (onClick)
    {
        onClick();
    }
}

void GhostButton::paint (juce::Graphics& g)
{
    if (glyph == nullptr)
        return;
    // Not hovered, the fill is fully transparent: nothing to draw.
    if (hovered)
    {
        g.setColour (danger ? juce::Colour (0x1ff85149u) : juce::Colour (0x14000000u));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    }
    const auto colour = hovered ? (danger ? juce::Colour (0xfff85149u) : juce::Colour (0xff1677ffu))
                                : Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0xa6);
    glyph (g, { 8.0f, 8.0f, (float) juce::jmax (getWidth() - 16, 0), (float) juce::jmax (getHeight() - 16, 0) }, colour);
}

void TypeTile::paint (juce::Graphics& g)
{
    g.setColour (dimmed ? colour.withAlpha ((juce::uint8) 0x73) : colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    drawCachedText (g, label, labelFont, juce::Colour (dimmed ? 0xbfffffffu : 0xf5ffffffu), getLocalBounds(), juce::Justification::centred, true);
    if (! doneBadge)
        return;
    const float s = (float) juce::jmin (getWidth(), 16), t = (float) juce::jmin (getHeight(), 16);
    const juce::Rectangle<float> badge ((float) getWidth() - s + 1.0f, 1.0f, juce::jmax (s - 2.0f, 0.0f), juce::jmax (t - 2.0f, 0.0f));
    g.setColour (juce::Colour (0xff52c41au));
    g.fillEllipse (badge);
    const auto cx = badge.getCentreX(), cy = badge.getCentreY();
    g.setColour (juce::Colours::white);
    g.drawLine (cx - 3.8f, cy + 0.5f, cx - 0.8f, cy + 3.2f, 1.6f);
    g.drawLine (cx - 0.8f, cy + 3.2f, cx + 4.2f, cy - 3.2f, 1.6f);
}

void ThinProgressBar::paint (juce::Graphics& g)
{
    if (! shown)
        return;
    g.setColour (juce::Colour (0xfff0f0f0u));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);
    if (progress > 0.0005)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (0.0f, 0.0f, juce::jmax ((float) (progress * getWidth()), 2.0f), (float) getHeight(), 2.0f);
    }
}

void InfoCluster::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    box.alignItems = juce::FlexBox::AlignItems::stretch;
    box.items.add (juce::FlexItem().withHeight (24).withFlex (0, 1));
    box.items.add (juce::FlexItem (infoLabel).withHeight (16).withFlex (0, 1));
    box.items.add (juce::FlexItem().withHeight (4).withFlex (0, 1));
    box.items.add (juce::FlexItem (bar).withHeight (4).withFlex (0, 1));
    box.performLayout (getLocalBounds());
}

TileStyle tileStyleForName (const juce::String& name)
{
    struct Group
    {
        std::initializer_list<const char*> endings;
        const char* label;
        juce::uint32 colour;
    };
    static const Group groups[] = {
        { { ".iso", ".img" }, "ISO", 0xff9254de },
        { { ".mp4", ".mkv", ".avi", ".mov", ".wmv", ".flv", ".webm", ".m4v", ".ts", ".rmvb" }, "VID", 0xff7c3aed },
        { { ".mp3", ".flac", ".wav", ".ape", ".aac", ".ogg", ".m4a", ".wma", ".dsf", ".opus" }, "AUD", 0xff1677ff },
        { { ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".heic", ".tif", ".tiff" }, "IMG", 0xff52c41a },
        { { ".pdf", ".epub", ".mobi", ".txt", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx" }, "DOC", 0xffd48806 },
        { { ".zip", ".rar", ".7z", ".tar", ".gz" }, "ZIP", 0xff8c8c8c },
    };
    const auto lower = name.toLowerCase();
    for (const auto& group : groups)
        for (const auto* ending : group.endings)
            if (lower.endsWith (ending))
                return { juce::Colour (group.colour), group.label };
    return { juce::Colour (0xfff7a233u), "BT" };
}

juce::String fmtSize (juce::int64 bytes)
{
    if (bytes <= 0)
        return "0 B";
    // Decimal units, as the labels say: a 204.3 MB torrent reads 204.3 MB, not its 194.8 MiB.
    static const char* const units[] = { "B", "KB", "MB", "GB", "TB" };
    auto v = (double) bytes;
    int unit = 0;
    while (v >= 1000.0 && unit < 4)
    {
        v /= 1000.0;
        ++unit;
    }
    const int places = v < 100.0 && bytes >= 1000 ? 1 : 0;
    return juce::String (v, places) + " " + units[unit];
}

juce::String remainingTimeText (juce::int64 bytesLeft, double speedBps)
{
    if (! (speedBps > 0.0) || bytesLeft <= 0)
        return {};
    const auto seconds = (double) bytesLeft / speedBps;
    if (! std::isfinite (seconds) || seconds < 0.0)
        return {};
    const auto s = seconds >= 9.0e18 ? std::numeric_limits<juce::int64>::max() : (juce::int64) seconds;
    if (s <= 59)
        return juce::String (s) + "s";
    if (s <= 3599)
        return juce::String (s / 60) + "m" + juce::String (s % 60) + "s";
    return juce::String (s / 3600) + "h" + juce::String ((s % 3600) / 60) + "m";
}

void showLightMenu (juce::PopupMenu& menu, juce::Component* target)
{
    menu.setLookAndFeel (&torrentui::lightMenuLnf());
    const auto mouse = juce::Desktop::getMousePosition();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target).withTargetScreenArea ({ mouse.x, mouse.y, 0, 0 }));
}

void playOrRevealFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return;
    if (MusicLibrary::isSupportedAudioFile (file.getFileName()) || StringUtil::isVideoFile (file.getFullPathName()))
    {
        if (auto& play = torrentui::playMediaHandler())
            play (juce::Array<juce::String> { file.getFullPathName() });
        return;
    }
    torrentui::revealInFileManager (file);
}

void openFileOrReveal (const juce::String& folder, const juce::String& name)
{
    auto target = torrentui::absoluteFile (folder);
    if (target == juce::File())
        return;
    // Only a plain child: a name with a separator or ".." never steers the target elsewhere.
    if (target.isDirectory() && name.isNotEmpty() && ! name.containsChar ('/') && name != "." && name != "..")
    {
        const auto child = target.getChildFile (name);
        if (child.exists() && ! child.isDirectory())
            target = child;
    }
    if (target.isDirectory())
        torrentui::revealInFileManager (target);
    else if (target.existsAsFile())
        torrentui::openWithDefaultApp (target);
}

void revealFolderOf (const juce::String& path)
{
    const auto item = torrentui::absoluteFile (path);
    if (item == juce::File())
        return;
    if (item.exists())
        torrentui::revealInFileManager (item);
    else if (item.getParentDirectory().isDirectory())
        torrentui::revealInFileManager (item.getParentDirectory());
}
