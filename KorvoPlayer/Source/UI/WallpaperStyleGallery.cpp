#include "Library/VideoMetadataProbe.h"
#include "Platform/Trash.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "UI/WallpaperStyleWindow.h"
#include "Utils/ImageUtil.h"

// The preset gallery: built-in pages, images and videos, the user's wallpaper folders and the
// media history, as cards that apply a preset when clicked.

using WpStyleContent = WallpaperStyleWindow::ContentComponent;
using WpStyleCard = WpStyleContent::PresetCard;

namespace wpgallery_detail
{
constexpr const char* browserIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M20 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zm0 14H4V8h16v10z"/><path d="M6 10h2v2H6zm4 0h2v2h-2zm4 0h2v2h-2z"/></svg>)";
constexpr const char* threeDotsSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="6" cy="12" r="2"/><circle cx="12" cy="12" r="2"/><circle cx="18" cy="12" r="2"/></svg>)";

SvgIcons::detail::Cache& galleryIconCache()
{
    static SvgIcons::detail::Cache cache;
    static SvgIcons::detail::CacheRegistrar registrar (&cache);
    return cache;
}

std::unique_ptr<juce::Drawable> galleryIcon (const char* svg, float size, juce::Colour colour, juce::uint8 alpha)
{
    // The two icons share one cache: their keys differ by size.
    return SvgIcons::detail::getOrCreate (galleryIconCache(), { size + (svg == threeDotsSvg ? 0.001f : 0.0f), colour.getARGB(), alpha }, svg);
}

bool isImageExtension (const juce::String& ext)
{
    return juce::StringArray { ".jpg", ".jpeg", ".png", ".bmp", ".webp", ".gif" }.contains (ext.toLowerCase());
}

juce::Image placeholderFor (const juce::String& kind)
{
    juce::Image image (juce::Image::ARGB, 128, 96, true);
    juce::Graphics g (image);
    g.fillAll (Theme::Colours::dialogInputBg);
    const auto colour = Theme::Colours::dialogTextSecondary;
    std::unique_ptr<juce::Drawable> icon;
    if (kind == "image")
        icon = SvgIcons::createDesktopWallpaperIcon (38.4f, colour, 212);
    else if (kind == "video")
        icon = SvgIcons::createVideoIcon (38.4f, colour, 212);
    else if (kind == "webpage")
        icon = galleryIcon (browserIconSvg, 38.4f, colour, 212);
    if (icon != nullptr)
        icon->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}

juce::Image fitWithin256 (const juce::Image& image)
{
    const int w = image.getWidth(), h = image.getHeight();
    if (w <= 256 && h <= 256)
        return image;
    const double scale = 256.0 / juce::jmax (w, h);
    return image.rescaled (juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)),
                           juce::Graphics::highResamplingQuality);
}

// PresetNameSort: built-in first, then by natural name order.
bool presetBefore (const WallpaperPresetAsset& a, const WallpaperPresetAsset& b)
{
    if (a.isUser != b.isUser)
        return ! a.isUser;
    return a.name.compareNatural (b.name, false) < 0;
}
} // namespace wpgallery_detail

using namespace wpgallery_detail;

//==================================================================================================
// Card

void WpStyleCard::BadgeChip::rebuildText()
{
    text = TRANS (isExternal ? "External" : "BuiltIn");
    textWidth = (int) std::ceil (juce::Font (12.0f).getStringWidthFloat (text));
    if (auto* parent = getParentComponent())
        parent->resized();
}

void WpStyleCard::BadgeChip::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (isExternal ? Theme::Colours::accentPink : Theme::Colours::scrimBlack38);
    g.fillRoundedRectangle (r, r.getHeight() * 0.5f);
    g.setColour (isExternal ? juce::Colours::white : juce::Colours::white.withAlpha ((juce::uint8) 0xBF));
    g.setFont (juce::Font (12.0f));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

WpStyleCard::MoreMenuButton::MoreMenuButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setVisible (false);
}

void WpStyleCard::MoreMenuButton::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (Theme::Colours::scrimBlack38);
    g.fillEllipse (r);
    if (isMouseOver())
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        g.drawEllipse (r.reduced (0.5f), 1.0f);
    }
    if (icon != nullptr)
        icon->drawWithin (g, r.reduced (5.0f), juce::RectanglePlacement::centred, 1.0f);
}

void WpStyleCard::MoreMenuButton::mouseDown (const juce::MouseEvent& e)
{
    if (onClick)
        onClick (e.getScreenPosition());
}

WpStyleCard::PresetCard (const WallpaperPresetAsset& a)
{
    // Not kept as an image: blending a card's image on every repaint and drawing the card again
    // into it on every change cost more than drawing the card (its picture is already cut to size).
    previewImage.setInterceptsMouseClicks (false, false);
    previewImage.setImagePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::Font (12.0f));
    nameLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    // Hidden: the card draws the picture over its own fill (previewComposed); the component
    // keeps the picture and its place.
    addChildComponent (previewImage);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (badge);
    addChildComponent (moreButton);

    badge.rebuildText();
    moreButton.icon = galleryIcon (threeDotsSvg, 12.0f, juce::Colours::white, 212);
    juce::Component::SafePointer<PresetCard> self (this);
    moreButton.onClick = [self] (juce::Point<int> at) { if (self != nullptr) self->showCardMenu (at); };

    asset = a;
    nameLabel.setText (asset.name, juce::dontSendNotification);
    moreButton.setVisible (asset.isUser);
    if (asset.isUser != badge.isExternal)
    {
        badge.isExternal = asset.isUser;
        badge.rebuildText();
        badge.repaint();
    }
    setPreview (placeholderFor (asset.kind));
}

void WpStyleCard::setPreview (const juce::Image& image)
{
    source = image;
    fitPreview();
    repaint (previewImage.getBounds());
}

void WpStyleCard::fitPreview()
{
    // The picture covers its area, cropped and centred: cut and scaled once per size, so that a
    // repaint only copies it.
    const int w = previewImage.getWidth(), h = previewImage.getHeight();
    previewComposed = {};
    if (! source.isValid() || w <= 0 || h <= 0)
    {
        previewImage.setImage (source);
        return;
    }
    const double scale = juce::jmax ((double) w / source.getWidth(), (double) h / source.getHeight());
    const int cw = juce::jlimit (1, source.getWidth(), juce::roundToInt (w / scale));
    const int ch = juce::jlimit (1, source.getHeight(), juce::roundToInt (h / scale));
    const auto crop = source.getClippedImage ({ (source.getWidth() - cw) / 2, (source.getHeight() - ch) / 2, cw, ch });
    auto fitted = crop.rescaled (w, h, juce::Graphics::highResamplingQuality);
    previewImage.setImage (fitted);
}

void WpStyleCard::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    juce::Colour fill = Theme::Colours::dialogRowBg;
    if (selected)
        fill = Theme::Colours::accentPink.withAlpha ((juce::uint8) 0x1A);
    else if (isMouseOver (false))
    {
        const auto lift = [] (juce::uint8 c) { return (juce::uint8) (255 - (int) ((255 - c) / 1.05)); };
        fill = juce::Colour (lift (fill.getRed()), lift (fill.getGreen()), lift (fill.getBlue()), fill.getAlpha());
    }
    // The card lies on the window's tint: its translucent fill is laid over that tint here, so
    // the card is filled with one opaque colour instead of blending every pixel of it.
    const auto cardFill = Theme::Colours::dialogVibrancyTint.overlaidWith (fill);
    const auto area = previewImage.getBounds();
    const auto& picture = previewImage.getImage();
    const bool withPicture = picture.isValid() && ! area.isEmpty();
    if (withPicture && (! previewComposed.isValid() || previewComposedOnto != cardFill || previewComposed.getBounds() != area.withZeroOrigin()))
    {
        previewComposed = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        juce::Graphics pg (previewComposed);
        pg.fillAll (cardFill);
        pg.drawImage (picture, previewComposed.getBounds().toFloat(), previewImage.getImagePlacement());
        previewComposedOnto = cardFill;
    }
    g.setColour (cardFill);
    {
        juce::Graphics::ScopedSaveState state (g);
        if (withPicture)
            g.excludeClipRegion (area);
        g.fillRoundedRectangle (r, 8.0f);
    }
    if (withPicture)
        g.drawImageAt (previewComposed, area.getX(), area.getY());
    const auto outline = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f));
    g.setColour (selected ? Theme::Colours::accentPink : Theme::Colours::dialogBorder);
    if (selected)
        g.drawRoundedRectangle (outline, 8.0f, 2.0f);
    else
        drawPixelRoundedOutline (g, getLocalBounds(), 8.0f);
}

void WpStyleCard::resized()
{
    auto inner = getLocalBounds().reduced (8);
    if (inner.getWidth() < 0 || inner.getHeight() < 0)
        inner = {};
    nameLabel.setBounds (inner.removeFromBottom (20));
    const bool newSize = previewImage.getBounds() != inner;
    previewImage.setBounds (inner);
    if (newSize)
        fitPreview();
    badge.setBounds (8, 6, badge.textWidth + 12, 18);
    moreButton.setBounds (getWidth() - 28, 6, 22, 22);
}

void WpStyleCard::mouseDown (const juce::MouseEvent& e)
{
    rightPressed = e.mods.isPopupMenu();
    if (rightPressed && asset.isUser)
        showCardMenu (e.getScreenPosition());
}

void WpStyleCard::mouseUp (const juce::MouseEvent&)
{
    if (rightPressed)
        return;
    if (onApply)
        onApply (asset);
}

void WpStyleCard::showCardMenu (juce::Point<int> at)
{
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Use"));
    menu.addItem (2, TRANS ("Delete"));
    juce::Component::SafePointer<PresetCard> self (this);
    auto done = [self] (int result)
    {
        if (self == nullptr || result == 0)
            return;
        if (result == 1 && self->onApply)
            self->onApply (self->asset);
        else if (result == 2 && self->onDelete)
            self->onDelete (self->asset.name, juce::File (self->asset.path));
    };
    if (showMenu)
        showMenu (std::move (menu), at, std::move (done));
    else
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ at.x, at.y, 1, 1 }), std::move (done));
}

//==================================================================================================
// Gallery

void WpStyleContent::refreshPresetCards (std::vector<std::unique_ptr<PresetCard>>& cards, const juce::String& filter)
{
    // 1. The old cards leave at once and are deleted later: a rebuild can start inside one of
    // their own callbacks.
    auto old = std::make_shared<std::vector<std::unique_ptr<PresetCard>>> (std::move (cards));
    for (auto& c : *old)
        presetsContainer.removeChildComponent (c.get());
    cards.clear();
    cards.shrink_to_fit();
    if (! old->empty())
        juce::MessageManager::callAsync ([old] {});
    if (filter.isEmpty())
        return;

    // 2-3. The presets.
    auto& assets = AssetsManager::getInstance();
    juce::Array<WallpaperPresetAsset> presets;
    if (filter == "media")
    {
        presets.addArray (assets.getWallpaperPresets ("image"));
        presets.addArray (assets.getWallpaperPresets ("video"));
        for (const auto& path : externalMediaHistory)
        {
            const juce::File f (path);
            if (! f.existsAsFile())
                continue;
            WallpaperPresetAsset p;
            p.name = f.getFileName();
            p.kind = isImageExtension (f.getFileExtension()) ? "image" : "video";
            p.path = f.getFullPathName();
            p.preview = f.getFullPathName();
            p.isUser = true;
            presets.add (p);
        }
    }
    else
    {
        presets.addArray (assets.getWallpaperPresets (filter));
    }
    if (filter == "webpage" && wallpapersRoot.isDirectory())
        for (const auto& folder : wallpapersRoot.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            if (! folder.getChildFile ("dist").getChildFile ("index.html").existsAsFile() && ! folder.getChildFile ("index.html").existsAsFile())
                continue;
            WallpaperPresetAsset p;
            p.name = folder.getFileName();
            p.kind = "webpage";
            p.path = folder.getFullPathName();
            for (const auto* name : { "preview.png", "preview.jpg" })
                if (folder.getChildFile (name).existsAsFile())
                {
                    p.preview = folder.getChildFile (name).getFullPathName();
                    break;
                }
            p.isUser = true;
            presets.add (p);
        }

    // 4.
    if (presets.size() >= 2)
        std::sort (presets.begin(), presets.end(), presetBefore);

    // 5-6.
    auto* window = findParentComponentOfClass<WallpaperStyleWindow>();
    if (window == nullptr)
        window = ownerWindow;
    juce::Component::SafePointer<ContentComponent> self (this);
    juce::Component::SafePointer<WallpaperStyleWindow> safeWindow (window);
    for (const auto& preset : presets)
    {
        auto card = std::make_unique<PresetCard> (preset);
        const auto cached = previewCache.find (preset.path);
        if (cached != previewCache.end())
            card->setPreview (cached->second);
        else
            loadCardPreviewAsync (*card, preset);
        const bool inWindow = window != nullptr;
        card->onApply = [self, safeWindow, inWindow] (const WallpaperPresetAsset& a)
        {
            if (self == nullptr || ! inWindow || safeWindow == nullptr)
                return;
            const juce::File file (a.path);
            if (! file.isDirectory() && ! file.existsAsFile())
            {
                self->confirmRemoveMissingEntry (a.name, file);
                return;
            }
            if (! self->enableToggle.isOn())
            {
                auto copy = a;
                self->ask (TRANS ("DesktopWallpaper"), TRANS ("WallpaperNotEnabledHint"), TRANS ("Yes"), TRANS ("No"),
                           [self, safeWindow, copy] (bool yes)
                           {
                               if (yes && self != nullptr && safeWindow != nullptr)
                                   self->applyPresetWithEnable (safeWindow.getComponent(), copy);
                           });
                return;
            }
            self->applyPresetWithEnable (safeWindow.getComponent(), a);
        };
        card->onDelete = [self] (const juce::String& name, const juce::File& file)
        {
            if (self == nullptr)
                return;
            if (file.isDirectory())
                self->deleteAiProject (name, file);
            else
                self->removeHistoryEntry (file.getFullPathName());
        };
        presetsContainer.addAndMakeVisible (*card);
        cards.push_back (std::move (card));
    }

    // 7.
    markSelectedCards();
}

void WpStyleContent::markSelectedCards()
{
    for (auto& card : presetCards)
    {
        const bool on = card->asset.path == selectedPresetPath;
        if (on != card->selected)
        {
            card->selected = on;
            card->repaint();
        }
    }
}

void WpStyleContent::applyPresetWithEnable (WallpaperStyleWindow* window, const WallpaperPresetAsset& asset)
{
    if (! enableToggle.isOn())
    {
        enableToggle.setOn (true);
        enableToggle.startToggleAnimation();
        if (window != nullptr && window->onEnabledChanged)
            window->onEnabledChanged (true);
    }
    selectedPresetPath = juce::File (asset.path).getFullPathName();
    markSelectedCards();
    if (window != nullptr && window->onPresetSelected)
        window->onPresetSelected (asset.kind, juce::File (asset.path).getFullPathName());
}

void WpStyleContent::loadCardPreviewAsync (PresetCard& card, const WallpaperPresetAsset& asset)
{
    juce::Component::SafePointer<PresetCard> safeCard (&card);
    juce::Component::SafePointer<ContentComponent> self (this);
    const auto preset = asset;
    previewPool.addJob ([safeCard, self, preset]
    {
        // Off the message thread: files and images only; the pointers are only carried.
        juce::Image image;
        const juce::File preview (preset.preview);
        if (preset.preview.isNotEmpty() && preview.existsAsFile())
        {
            image = ImageUtil::loadImageFromFile (preview);
            if (preset.isUser && image.isValid())
                image = fitWithin256 (image);
        }
        if (! image.isValid() && preset.kind == "video")
            image = extractVideoThumbnail (juce::File (preset.path), 256);
        juce::MessageManager::callAsync ([safeCard, self, image, key = preset.path]
        {
            if (self == nullptr || ! image.isValid())
                return;
            self->previewCache[key] = image;
            if (safeCard != nullptr && safeCard->source != image)
                safeCard->setPreview (image);
        });
    });
}

void WpStyleContent::confirmRemoveMissingEntry (const juce::String& name, const juce::File& file)
{
    juce::Component::SafePointer<ContentComponent> self (this);
    ask (TRANS ("WallpaperNotFound"), name + "\n" + TRANS ("MissingWallpaperHint"), TRANS ("Delete"), TRANS ("Cancel"),
         [self, file] (bool yes)
         {
             if (yes && self != nullptr)
                 self->removeHistoryEntry (file.getFullPathName());
         });
}

void WpStyleContent::deleteAiProject (const juce::String& name, const juce::File& folder)
{
    juce::Component::SafePointer<ContentComponent> self (this);
    ask (TRANS ("DeleteWallpaper"), name + "\n" + TRANS ("MoveWallpaperToTrash"), TRANS ("Delete"), TRANS ("Cancel"),
         [self, name, folder] (bool yes)
         {
             if (! yes || self == nullptr)
                 return;
             // Into the trash, never deleted outright: a folder that cannot go there stays with its
             // card. The move can wait on the file system, so it runs off the message thread.
             juce::Thread::launch ([self, name, folder]
             {
                 const auto trashed = folder.exists() ? korvo::platform::Trash::moveToTrash (folder) : juce::Result::ok();
                 juce::MessageManager::callAsync ([self, name, folder, trashed]
                 {
                     if (trashed.failed())
                     {
                         juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("TrashFailedTitle"),
                                                                 TRANS ("WallpaperTrashFailed") + "\n" + name + "\n" + trashed.getErrorMessage());
                         return;
                     }
                     if (self == nullptr)
                         return;
                     if (self->selectedPresetPath == folder.getFullPathName())
                         self->selectedPresetPath = {};
                     self->refreshPresetCards (self->presetCards, self->currentPresetFilter());
                     self->resized();
                 });
             });
         });
}
