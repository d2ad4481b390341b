/*
 * Shows the playlists page: a banner with a create button above a scrolling grid of cards, one for
 * each built-in list and each user playlist. rebuildPlaylistInfoAsync gathers the infos and
 * tracks, builds the cards and queues one cover job per card. A job loads its images on a pool
 * thread and posts a result, which the page matches by batch generation and playlist id. The
 * entries of infos and cards share their positions, so both must change together. infosLock guards
 * infos, while the cards belong to the message thread. Menu and dialog answers come back later and
 * check first that the page still exists.
 */
#include "PlaylistsPageComponent.h"

#include "Library/CoverManager.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Platform/PlatformUtils.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"

namespace
{
// A full-size card is 16:9, and smaller cards keep that shape. Blurred backgrounds are made at
// this size and scaled when drawn.
constexpr int cardGap = 20, baseCardWidth = 432, baseCardHeight = 243;

// The same seed gives the same colour each time, so a list keeps its colours. Saturation lies
// between 0.45 and 0.80 and brightness between 0.25 and 0.60, which keeps white text readable.
juce::Colour colourFromSeed (juce::int64 seed)
{
    juce::Random r (seed);
    // Three separate statements fix the order of the draws, which C++ leaves open between function
    // arguments. The cap keeps the hue below 1, where it would wrap round to 0.
    const auto r1 = juce::jmin (r.nextFloat(), 0.9999999f);
    const auto r2 = juce::jmin (r.nextFloat(), 0.9999999f);
    const auto r3 = juce::jmin (r.nextFloat(), 0.9999999f);
    return juce::Colour (r1, 0.45f + 0.35f * r2, 0.25f + 0.35f * r3, (juce::uint8) 255);
}

// Widened to 64 bits, so the offsets the callers add cannot overflow.
juce::int64 textHash (const juce::String& text)
{
    return (juce::int64) text.hashCode();
}

// Draws the image over the area at the scale that covers it, centred, the excess cut off.
void drawCovering (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    // A 100 by 100 image over 400 by 225 gets scale 4 from the width and is drawn 400 by 400, with
    // 87.5 pixels beyond the top and bottom. The caller sets the clip that cuts these off and
    // makes sure that the image is not empty, as its size is a divisor.
    const auto scale = juce::jmax (area.getWidth() / (float) image.getWidth(), area.getHeight() / (float) image.getHeight());
    const auto dw = (float) image.getWidth() * scale, dh = (float) image.getHeight() * scale;
    // Images are drawn with the current opacity, which an earlier translucent colour may have
    // lowered.
    g.setOpacity (1.0f);
    g.drawImageTransformed (image, juce::AffineTransform::scale (scale).translated (area.getCentreX() - dw / 2.0f,
                                                                                      area.getCentreY() - dh / 2.0f));
}

// id selects the query in fetchTracks and goes out through the card callbacks; name and subtitle
// are translation keys, not finished text.
struct SmartList
{
    const char* id;
    const char* name;
    const char* subtitle;
};

// The order here is the order of the cards. A new entry needs its own branch in fetchTracks, or
// its id is looked up as a stored playlist.
const SmartList smartLists[] = { { "favorites", "Favorites", "YourFavoriteTracks" },
                                 { "recently_added", "RecentlyAdded", "LatestTracksAdded" },
                                 { "most_played", "MostPlayed", "MostReplayedSongs" },
                                 { "daily_mix", "DailyMix", "FreshBlendForYou" },
                                 { "rediscover", "Rediscover", "SongsNotPlayedRecently" },
                                 { "quick_hits", "QuickHits", "ShortSongsUnder3Min" } };


// The built-in lists stop at 500 tracks, so the size of the result can be less than the true
// count. An id that is not listed goes to the library as a playlist id.
juce::Array<MusicFile> fetchTracks (const MusicLibrary& lib, const juce::String& id)
{
    if (id == "favorites")      return lib.getFavoriteTracks (500, 0);
    if (id == "recently_added") return lib.getRecentlyAddedTracks (500, 0);
    if (id == "most_played")    return lib.getMostPlayedTracks (500, 0);
    if (id == "daily_mix")      return lib.getDailyMixTracks (500);
    if (id == "rediscover")     return lib.getRediscoverTracks (500);
    if (id == "quick_hits")     return lib.getQuickHitsTracks (500);
    return lib.getPlaylistTracks (id, TrackSortMode::Default);
}

juce::Image musicNoteTile()
{
    return AssetsManager::getInstance().musicNoteImage;
}

juce::Image blurredPlaylistCover (const juce::String& id, const juce::String& coverKey, const juce::Image& cover)
{
    // The cover key is part of the cache key, so a playlist that is given another cover does not
    // get the old blur back.
    return CoverManager::getBlurredBackground (id + "|" + coverKey + "|playlist_bg", cover, baseCardWidth, baseCardHeight,
                                               0.65f, 16, 1, CoverManager::Simple);
}
// A playlist's own cover: its thumbnail and blurred background, when the thumbnail loads.
bool loadOwnCover (const juce::String& id, const juce::String& coverKey, juce::Image& cover, juce::Image& background)
{
    // A false return leaves both images untouched, and callers rely on that to keep the ones they
    // already have.
    if (coverKey.isEmpty())
        return false;
    auto own = CoverManager::getThumbnail (coverKey, coverKey, 1);
    if (! own.isValid() || own.getWidth() <= 0 || own.getHeight() <= 0)
        return false;
    cover = own;
    background = blurredPlaylistCover (id, coverKey, own);
    return true;
}
} // namespace

// Paints a diagonal gradient whose two colours come from the text's hash, with the first letter on
// top. Equal text gives an equal picture.
juce::Image generatePlaceholderThumb (const juce::String& text, int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto h = textHash (text);
    g.setGradientFill (juce::ColourGradient (colourFromSeed (h), 0.0f, 0.0f, colourFromSeed (h + 1234567), (float) size,
                                             (float) size, false));
    g.fillAll();
    // Blank text has no first letter to draw and leaves the plain gradient.
    const auto trimmed = text.trimStart();
    if (trimmed.isEmpty())
        return image;
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
    g.setFont (juce::Font ((float) size * 0.45f, juce::Font::bold));
    g.drawText (juce::String::charToString (trimmed[0]).toUpperCase(), 0, 0, size, size, juce::Justification::centred, false);
    return image;
}

// Uses two and three times the offset of the thumbnail's second colour, so the background of a
// text gets other seeds than its thumbnail.
juce::Image generateFallbackBackground (const juce::String& text, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto h = textHash (text);
    g.setGradientFill (juce::ColourGradient (colourFromSeed (h + 2469134), 0.0f, 0.0f, colourFromSeed (h + 3703701),
                                             (float) width, (float) height, false));
    g.fillAll();
    return image;
}

namespace PlaylistCovers
{
// Collects up to maximum different covers in track order. Tracks with the same cover key yield one
// tile; a track without a key is told apart by its path.
juce::Array<juce::Image> loadCoverBatch (const juce::Array<MusicFile>& tracks, int maximum)
{
    juce::Array<juce::Image> covers;
    juce::StringArray seen;
    for (auto& t : tracks)
    {
        if (covers.size() >= maximum)
            break;
        const auto key = t.coverArtCacheKey.isNotEmpty() ? t.coverArtCacheKey : t.filePath;
        if (seen.contains (key))
            continue;
        auto image = CoverManager::getThumbnail (t, 1);
        if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0)
        {
            covers.add (image);
            // Recorded only after a successful load, so a later track with the same key gets
            // another try if this one failed.
            seen.add (key);
        }
    }
    return covers;
}

juce::Image loadBlurredBackground (const juce::Array<MusicFile>& tracks)
{
    struct Found
    {
        juce::Image image;
        int index;
    };
    std::vector<Found> found;
    // Looks at no more than the first 50 tracks, which bounds the work for long lists.
    for (int i = 0; i < juce::jmin (50, tracks.size()); ++i)
    {
        auto image = CoverManager::getThumbnail (tracks.getReference (i), 1);
        if (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0)
            found.push_back ({ image, i });
    }
    // The null image tells the caller that there is no background; it also keeps zero away from
    // nextInt, which needs a positive range.
    if (found.empty())
        return {};
    // One generator per pool thread, never shared.
    thread_local juce::Random random (juce::Time::getHighResolutionTicks() ^ (juce::int64) std::hash<std::thread::id>() (std::this_thread::get_id()));
    // The random pick means that a rebuild can show another background for the same tracks.
    const auto& pick = found[(size_t) random.nextInt ((int) found.size())];
    // Keyed by the picked track and not by the playlist, so two lists that pick the same track
    // share one cached blur.
    return CoverManager::getBlurredBackground (tracks.getReference (pick.index).filePath + "|playlist_bg", pick.image,
                                               baseCardWidth, baseCardHeight, 0.65f, 16, 1, CoverManager::Simple);
}

// Tells how many tiles a user playlist's mosaic is filled up to: 5 covers ask for 8, 2 or 3 covers
// ask for 2, a single one stays alone. Without a real cover the one tile is the music note.
int wantedTileCount (bool hasRealCover, int realCovers)
{
    if (! hasRealCover)
        return 1;
    return realCovers > 3 ? 8 : realCovers > 1 ? 2 : 1;
}
} // namespace PlaylistCovers

//==================================================================================================
// Card

PlaylistsPageComponent::PlaylistCard::PlaylistCard()
{
    // JUCE then skips clipping to the card's bounds, so paint has to stay inside them by itself.
    setPaintingIsUnclipped (true);

    playButton = std::make_unique<GradientPlayButton>();
    playButton->setCentreColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    playButton->setIconColour (juce::Colours::white);
    // The card drives the button's hover look from its own progress in resized, so the button's
    // scaling is turned off.
    playButton->hoverScaleEnabled = false;
    playButton->hoverGlow = 0.15f;
    playButton->onClick = [this] { if (onPlay) onPlay(); };
    playButton->setAlpha (0.0f);
    // A component with alpha 0 still receives clicks in JUCE, so they are switched off separately
    // until the card is hovered.
    playButton->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*playButton);

    moreButton = std::make_unique<juce::DrawableButton> ("menu", juce::DrawableButton::ImageFitted);
    auto dots = SvgIcons::createMoreVerticalIcon (20.0f, juce::Colours::white, 212);
    // The button makes its own copies of the drawable, so dots may go out of scope.
    moreButton->setImages (dots.get(), dots.get(), dots.get());
    moreButton->onClick = [this] { if (onMoreClicked) onMoreClicked(); };
    moreButton->setAlpha (0.0f);
    moreButton->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*moreButton);
}

PlaylistsPageComponent::PlaylistCard::~PlaylistCard()
{
    stopTimer();
    if (hoverAnimator != nullptr)
    {
        // The animation's callback captures this, so the animation is ended and unregistered while
        // the card's members still exist.
        hoverAnimator->complete();
        animatorUpdater.removeAnimator (*hoverAnimator);
        hoverAnimator.reset();
    }
}

void PlaylistsPageComponent::PlaylistCard::setInfo (const PlaylistInfo& newInfo)
{
    info = newInfo;
    // Set before the resized call below, which positions the three-dot button only while it is
    // visible.
    moreButton->setVisible (info.isUserPlaylist);
    if (info.id == "favorites")
    {
        if (heartIcon == nullptr)
            heartIcon = SvgIcons::createHeartIcon (24.0f, juce::Colours::white, 255);
    }
    else
    {
        // The same card can be given another playlist, so a heart from an earlier one is dropped.
        heartIcon.reset();
    }
    resized();
    repaint();
}

void PlaylistsPageComponent::PlaylistCard::startHoverAnimation (float target)
{
    if (hoverAnimator != nullptr)
    {
        hoverAnimator->complete();
        animatorUpdater.removeAnimator (*hoverAnimator);
        hoverAnimator.reset();
    }
    // Read after the old animation has been ended, since that can still move hoverProgress. The
    // new one starts from where the card stands.
    const auto start = hoverProgress;
    // A difference this small is not worth an animation: the value jumps to the target and is laid
    // out once.
    if (std::abs (start - target) < 0.01f)
    {
        hoverProgress = target;
        resized();
        repaint();
        return;
    }
    hoverAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (150.0)
                        .withEasing (korvo::anim::Easings::createEaseOut())
                        .withValueChangedCallback ([this, start, target] (float v)
                        {
                            // v is the eased share of the way: from 0.4 towards 1, a v of 0.5
                            // gives 0.7. resized carries the new value to the buttons, repaint to
                            // the rest of the card.
                            hoverProgress = start + (target - start) * v;
                            resized();
                            repaint();
                        })
                        .build();
    animatorUpdater.addAnimator (*hoverAnimator);
    hoverAnimator->start();
}

void PlaylistsPageComponent::PlaylistCard::mouseEnter (const juce::MouseEvent&)
{
    startHoverAnimation (1.0f);
    // When the mouse leaves the card straight from one of its buttons, the exit goes to the button
    // and not to the card. The timer notices that case within about 100 ms.
    startTimer (100);
}

void PlaylistsPageComponent::PlaylistCard::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the play or menu button is still over the card.
    if (! isMouseOver (true))
    {
        stopTimer();
        startHoverAnimation (0.0f);
    }
}

void PlaylistsPageComponent::PlaylistCard::timerCallback()
{
    // True includes the child buttons, so hovering over them keeps the card lit.
    if (isMouseOver (true))
        return;
    stopTimer();
    startHoverAnimation (0.0f);
}

void PlaylistsPageComponent::PlaylistCard::mouseUp (const juce::MouseEvent& e)
{
    // JUCE still reports the released button in the modifiers of a mouse-up. A right click on a
    // card without a menu ends here and does not open the playlist.
    if (e.mods.isRightButtonDown())
    {
        if (onContextMenu)
            onContextMenu (e);
    }
    else if (onClick)
    {
        onClick();
    }
}

// Also runs on each step of the hover animation, so it sets opacity and clickability along with
// the positions.
void PlaylistsPageComponent::PlaylistCard::resized()
{
    const int w = getWidth(), h = getHeight();
    // The buttons take clicks once they are faintly visible; below this a click in their corner
    // belongs to the card.
    const bool clickable = hoverProgress > 0.1f;
    playButton->setBounds (w - 72, h - 72, 56, 56);
    playButton->setAlpha (hoverProgress);
    // Compared first, so an ordinary layout does not repaint the button for nothing.
    if (playButton->hoverAmount != hoverProgress)
    {
        playButton->hoverAmount = hoverProgress;
        playButton->repaint();
    }
    playButton->setInterceptsMouseClicks (clickable, clickable);
    if (moreButton->isVisible())
    {
        moreButton->setBounds (w - 44, 16, 28, 28);
        moreButton->setAlpha (hoverProgress);
        moreButton->setInterceptsMouseClicks (clickable, clickable);
    }
}

// Finds the left edge of the track count pill, or -1 when there is no room for it. On a card 432
// wide with a 60 wide user badge and a 40 wide count, a 100 wide name puts the pill at 124. A 400
// wide name is cut to 310 and the pill stops at 274. paint and getTitleWidth both use the result,
// so name and pill cannot disagree.
int PlaylistsPageComponent::PlaylistCard::getCountPillX() const
{
    const int w = getWidth();
    const int a = juce::jmax (w - 122, 0);
    const auto titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f);
    const auto pillFont = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 11.0f);
    const int cw = (int) std::ceil (pillFont.getStringWidthFloat (StringUtil::formatTrackCount (info.trackCount)));
    const int nw = juce::jmin ((int) titleFont.getStringWidthFloat (info.name), a);
    // A long name pushes the pill right, but never under the badge or three-dot button of the top-right corner.
    int right = w - 16;
    if (info.isUserPlaylist)
    {
        const int tw = (int) std::ceil (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 10.0f).getStringWidthFloat (TRANS ("YourPlaylist")));
        // The badge shows at rest and the three-dot button on hover in the same corner, so the
        // pill keeps clear of whichever reaches further left.
        right = juce::jmin (w - tw - 32, w - 44) - 6;
    }
    else if (info.id == "favorites")
    {
        right = w - 48 - 6;
    }
    const int x = juce::jmin (right - cw - 20, nw + 24);
    // Anything left of the 16 pixel margin counts as no room.
    return x > 15 ? x : -1;
}

int PlaylistsPageComponent::PlaylistCard::getTitleWidth() const
{
    // The name ends 8 pixels before the pill, which may have had to stop short of the corner badge.
    const int a = juce::jmax (getWidth() - 122, 0);
    const int pillX = getCountPillX();
    // The name starts at 16, so a pill at 274 leaves it 250 pixels and it ends at 266. Without a
    // pill it gets the full width.
    return pillX >= 0 ? juce::jlimit (0, a, pillX - 24) : a;
}

// Lays out the squares along the card's lower edge. Tile i belongs to thumbnail i, which paint
// depends on.
juce::Array<juce::Rectangle<float>> PlaylistsPageComponent::PlaylistCard::getMosaicTiles() const
{
    juce::Array<juce::Rectangle<float>> tiles;
    if (info.thumbnails.isEmpty())
        return tiles;
    const int w = getWidth(), h = getHeight();
    // User playlists are judged by their real covers, as placeholders may have filled up the
    // thumbnails. Four or more give two rows of four, fewer give one row of two large tiles.
    const int k = info.isUserPlaylist ? info.realCoverCount : info.thumbnails.size();
    const bool few = k < 4;
    const int columns = few ? 2 : 4, limit = few ? 2 : 8;
    // On a card of 432 by 243 the large tiles take min (197, 153) = 153 and the small ones min
    // (95, 73) = 73. The outer jmax keeps a tiny card from getting negative sizes.
    const int s = juce::jmax (0, few ? juce::jmin ((w - 38) / 2, h - 90) : juce::jmin ((w - 50) / 4, (h - 96) / 2));
    // Hovering enlarges each tile by up to 3 percent around its own centre, 73 to about 75, so the
    // grid does not shift.
    const float g = juce::jmax ((float) s * (1.0f + 0.03f * hoverProgress), 0.0f);
    for (int i = 0; i < juce::jmin (limit, info.thumbnails.size()); ++i)
    {
        const int c = i % columns, r = i / columns;
        const int x0 = 16 + c * (s + 6);
        // The 22 is the bottom margin of 16 plus the gap of 6 between the rows. At height 243 the
        // small rows start at 75 and 154, and the second ends at 227.
        const int y0 = few ? h - 16 - s : h - 22 - 2 * s + r * (s + 6);
        tiles.add ({ (float) x0 + (float) s / 2.0f - g / 2.0f, (float) y0 + (float) s / 2.0f - g / 2.0f, g, g });
    }
    return tiles;
}

void PlaylistsPageComponent::PlaylistCard::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h);
    const float p = hoverProgress;

    {
        // The block ends the rounded clip, so the shade, the texts and the frame are drawn without
        // it.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (bounds, 16.0f);
        g.reduceClipRegion (clip);
        // The sharp cover stands in when there is no blurred background; with neither, the card
        // gets a plain surface with a note icon.
        const auto& base = info.backgroundImage.isValid() ? info.backgroundImage : info.coverImage;
        if (base.isValid() && base.getWidth() > 0 && base.getHeight() > 0)
        {
            drawCovering (g, base, bounds);
        }
        else
        {
            g.fillAll (Theme::Colours::backgroundSurface);
            if (placeholderIcon == nullptr)
                placeholderIcon = SvgIcons::createMusicNoteIcon (48.0f, Theme::Colours::textSecondary, 212);
            const auto room = juce::Rectangle<float> (60.0f, 60.0f, (float) juce::jmax (w - 120, 0), (float) juce::jmax (h - 120, 0));
            // On a card no wider or higher than 120 the margins leave no room, and the icon is
            // left out.
            if (placeholderIcon != nullptr && ! room.isEmpty())
                placeholderIcon->drawWithin (g, room, juce::RectanglePlacement::centred, 1.0f);
        }
    }

    // Shade: fades out completely at full hover.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (juce::jmax (0.15f - 0.15f * p, 0.0f)), 0.0f, 0.0f,
                                             juce::Colours::black.withAlpha (juce::jmax (0.75f - 0.75f * p, 0.0f)), 0.0f,
                                             (float) h, false));
    g.fillRoundedRectangle (bounds, 16.0f);

    if (info.id == "favorites" && heartIcon != nullptr)
    {
        const auto badge = juce::Rectangle<float> ((float) w - 48.0f, 16.0f, 32.0f, 32.0f);
        g.setGradientFill (juce::ColourGradient (Theme::Colours::favoritesHeartBgStart, 0.0f, badge.getY(),
                                                 Theme::Colours::favoritesHeartBgEnd, 0.0f, badge.getBottom(), false));
        g.fillRoundedRectangle (badge, 8.0f);
        heartIcon->drawWithin (g, { (float) w - 40.0f, 24.0f, 16.0f, 16.0f }, juce::RectanglePlacement::centred, 1.0f);
    }

    if (info.isUserPlaylist)
    {
        // Fades in the opposite direction to the three-dot button, which takes over this corner on
        // hover.
        const float f = juce::jmax (1.0f - p, 0.0f);
        if (f > 0.01f)
        {
            const auto text = TRANS ("YourPlaylist");
            const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 10.0f);
            const int tw = (int) std::ceil (font.getStringWidthFloat (text));
            const auto pill = juce::Rectangle<float> ((float) (w - tw - 32), 16.0f, (float) tw + 16.0f, 18.0f);
            g.setColour (juce::Colour (0xFFFFFFFFu).withAlpha (0.18f * f));
            g.fillRoundedRectangle (pill, 9.0f);
            g.setColour (juce::Colour (0xFFFFFFFFu).withAlpha (0.85f * f));
            g.setFont (font);
            g.drawText (text, pill, juce::Justification::centred, false);
        }
    }

    const auto titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f);
    g.setColour (Theme::Colours::white);
    g.setFont (titleFont);
    g.drawText (info.name, 16, 16, getTitleWidth(), 26, juce::Justification::centredLeft, true);

    const auto countText = StringUtil::formatTrackCount (info.trackCount);
    const auto pillFont = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 11.0f);
    const int cw = (int) std::ceil (pillFont.getStringWidthFloat (countText));
    const int pillX = getCountPillX();
    // A card too narrow for the pill draws none; getTitleWidth has given its space to the name.
    if (pillX >= 0)
    {
        const auto pill = juce::Rectangle<float> ((float) pillX, 19.0f, (float) cw + 20.0f, 20.0f);
        g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (pill, 10.0f);
        g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x8c));
        g.drawRoundedRectangle (pill, 10.0f, 1.0f);
        g.setColour (Theme::Colours::white);
        g.setFont (pillFont);
        g.drawText (countText, pill, juce::Justification::centred, false);
    }

    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0xc7));
    g.setFont (Theme::Fonts::getCaptionFont (13.0f));
    g.drawText (info.subtitle, 16, 42, w - 32, 20, juce::Justification::centredLeft, true);

    const auto tiles = getMosaicTiles();
    for (int i = 0; i < tiles.size(); ++i)
    {
        const auto square = tiles[i];
        {
            juce::Graphics::ScopedSaveState save (g);
            juce::Path clip;
            clip.addRoundedRectangle (square, 6.0f);
            g.reduceClipRegion (clip);
            const auto& thumb = info.thumbnails.getReference (i);
            // An image that did not load leaves an empty frame, so the other tiles keep their
            // places.
            if (thumb.isValid() && thumb.getWidth() > 0 && thumb.getHeight() > 0)
                drawCovering (g, thumb, square.toNearestInt().toFloat());
        }
        g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x40));
        g.drawRoundedRectangle (square, 6.0f, 1.0f);
    }

    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.drawRoundedRectangle (bounds, 16.0f, 1.0f);
}

//==================================================================================================
// Cover jobs

struct PlaylistsPageComponent::CoverResult
{
    // Batch the job was queued for. The page applies a result only when this still equals its own
    // counter.
    int generation = 0;
    bool counted = true, coverless = false;
    juce::String id, name;
    bool isUserPlaylist = false, hasRealCover = false;
    juce::Array<juce::Image> covers;
    juce::Image firstCover, background;
    // Covers actually found, not counting placeholders. It is meaningful only together with
    // hasRealCover, as load counts the note tile too.
    int realCovers = 0;
};

// Loads the images for one card on a pool thread. It works from its own Inputs and touches the
// page only in the message it posts at the end. A normal job is given its tracks; a refresh job
// fetches them from the library.
class PlaylistsPageComponent::CoverJob : public juce::ThreadPoolJob
{
public:
    struct Inputs
    {
        int generation = 0;
        bool refresh = false, hasCoverManager = false;
        // Not owned: the library has to stay alive for as long as a refresh job runs.
        MusicLibrary* library = nullptr;
        juce::Array<MusicFile> tracks;
        bool isUserPlaylist = false, hasCustomCover = false;
        juce::String id, name, coverKey;
        // Called on the pool thread before the work begins, so whatever is set here must not
        // assume the message thread.
        std::function<void (const juce::String&)> starting;
    };

    CoverJob (juce::WeakReference<PlaylistsPageComponent> page, Inputs in)
        : juce::ThreadPoolJob ("playlist cover"), page (std::move (page)), in (std::move (in))
    {
    }

    JobStatus runJob() override
    {
        if (in.starting)
            in.starting (in.id);
        CoverResult r;
        r.generation = in.generation;
        r.id = in.id;
        r.name = in.name;
        r.isUserPlaylist = in.isUserPlaylist;
        // A job without a cover service still posts its result, because the page counts results to
        // know when loading is over.
        if (! in.hasCoverManager)
            r.coverless = true;
        else if (in.refresh)
            refresh (r);
        else
            load (r);
        post (std::move (r));
        return jobHasFinished;
    }

private:
    void load (CoverResult& r)
    {
        r.covers = PlaylistCovers::loadCoverBatch (in.tracks, 8);
        // Leaves load but not the job: runJob still posts, and the page compares the generation
        // before it uses anything.
        if (shouldExit())
            return;
        // Taken before the note tile is added, so the note cannot become the card's cover image.
        r.firstCover = r.covers.isEmpty() ? juce::Image() : r.covers.getFirst();
        r.hasRealCover = ! r.covers.isEmpty();
        if (r.covers.isEmpty())
            r.covers.add (musicNoteTile());
        r.background = PlaylistCovers::loadBlurredBackground (in.tracks);
        r.realCovers = r.covers.size();
        if (in.isUserPlaylist)
            fillWithPlaceholders (r);
    }

    void refresh (CoverResult& r)
    {
        const auto tracks = in.library != nullptr ? fetchTracks (*in.library, in.id) : juce::Array<MusicFile>();
        if (! tracks.isEmpty())
        {
            r.covers = PlaylistCovers::loadCoverBatch (tracks, 8);
            r.firstCover = r.covers.isEmpty() ? juce::Image() : r.covers.getFirst();
            r.background = PlaylistCovers::loadBlurredBackground (tracks);
        }
        // Counted before the note tile is added, so zero here means that no cover was found.
        r.realCovers = r.covers.size();
        r.hasRealCover = r.realCovers > 0;
        if (in.isUserPlaylist)
        {
            // A cover chosen by the user replaces the two images from the tracks. If it does not
            // load, they stay.
            if (in.hasCustomCover)
                loadOwnCover (in.id, in.coverKey, r.firstCover, r.background);
            // User playlists end up with a background in any case, while other lists may return
            // none. applyRefreshResult treats that as no result.
            if (! r.background.isValid())
                r.background = generateFallbackBackground (in.name, baseCardWidth, baseCardHeight);
        }
        if (r.realCovers == 0)
            r.covers.add (musicNoteTile());
        else if (in.isUserPlaylist)
            fillWithPlaceholders (r);
    }

    void fillWithPlaceholders (CoverResult& r)
    {
        const auto wanted = PlaylistCovers::wantedTileCount (r.hasRealCover, r.realCovers);
        // The tile's number goes into the text, so the tiles share a letter but get different
        // seeds. A list named Mix with 5 covers is filled with the pictures for Mix5, Mix6 and
        // Mix7.
        while (r.covers.size() < wanted)
            r.covers.add (generatePlaceholderThumb (in.name + juce::String (r.covers.size()), 128));
    }

    void post (CoverResult r)
    {
        // The weak reference is resolved on the message thread, so a result arriving after the
        // page has gone is dropped.
        juce::MessageManager::callAsync ([page = page, r = std::move (r), refreshJob = in.refresh]
        {
            if (auto* p = page.get())
            {
                if (refreshJob)
                    p->applyRefreshResult (r);
                else
                    p->applyCoverResult (r);
            }
        });
    }

    juce::WeakReference<PlaylistsPageComponent> page;
    Inputs in;
};

//==================================================================================================
// Page

PlaylistsPageComponent::PlaylistsPageComponent()
{
    setOpaque (false);

    header.setTitle (TRANS ("Playlists"), {});
    header.setHeaderFontSize (28.0f);
    addAndMakeVisible (header);

    bannerTitleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dSemiBold, 20.0f));
    bannerTitleLabel.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    bannerTitleLabel.setJustificationType (juce::Justification::centredLeft);
    bannerTitleLabel.setText (TRANS ("CreatePlaylist"), juce::dontSendNotification);
    addAndMakeVisible (bannerTitleLabel);
    bannerSubtitleLabel.setFont (Theme::Fonts::getBodyFont (14.0f));
    bannerSubtitleLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    bannerSubtitleLabel.setJustificationType (juce::Justification::centredLeft);
    bannerSubtitleLabel.setText (TRANS ("BuildCustomPlaylistWithCover"), juce::dontSendNotification);
    addAndMakeVisible (bannerSubtitleLabel);

    newPlaylistButton = std::make_unique<ToolbarButton> (TRANS ("NewPlaylist"), [] (float size, juce::Colour colour)
                                                         { return SvgIcons::createAddPlaylistIcon (size, colour); });
    newPlaylistButton->iconSize = 14.0f;
    newPlaylistButton->setColour (juce::TextButton::buttonColourId, Theme::Colours::accent);
    newPlaylistButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    newPlaylistButton->onClick = [this] { if (onCreatePlaylist) onCreatePlaylist(); };
    addAndMakeVisible (*newPlaylistButton);

    viewport = std::make_unique<juce::Viewport>();
    // False leaves ownership with the page, as the container is a member and not a heap object for
    // the viewport to delete.
    viewport->setViewedComponent (&cardsContainer, false);
    // Both bars are hidden, but the last two arguments still allow scrolling by wheel and drag.
    viewport->setScrollBarsShown (false, false, true, true);
    viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    viewport->setScrollBarThickness (6);
    cardsContainer.setPaintingIsUnclipped (true);
    addAndMakeVisible (*viewport);

    // This function and the next two are replaceable defaults. The answer arrives later through
    // the callback, so callers must not expect a decision when the call returns.
    confirmDeletion = [] (const juce::String& title, const juce::String& message, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("OK"), TRANS ("Cancel"),
                                            nullptr, juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
    };
    showWarning = [] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
    };
    presentMenu = [this] (juce::Point<int> at, const juce::Array<MenuItem>& items, std::function<void (int)> chosen)
    {
        // One menu window is made on first use and filled anew each time.
        if (contextMenu == nullptr)
            contextMenu = std::make_unique<TrayMenuWindow>();
        juce::Array<TrayMenuWindow::MenuItem> rows;
        for (auto& item : items)
            rows.add (TrayMenuWindow::MenuItem::row (item.id, item.icon, item.text, true, item.destructive));
        contextMenu->setMenu (rows, std::move (chosen));
        contextMenu->showAt (at.x, at.y);
    };
}

PlaylistsPageComponent::~PlaylistsPageComponent()
{
    // The jobs are told to stop and given up to 2 seconds before the members are taken apart.
    threadPool.removeAllJobs (true, 2000);
    // The viewport lets go of the container and the container of its children before the cards are
    // deleted, so neither is left pointing at a dead component.
    viewport->setViewedComponent (nullptr, false);
    cardsContainer.removeAllChildren();
    cards.clear();
}

// True means that the pool is empty, not that the results have been applied: those wait as
// messages until the message loop runs again. The calling thread is blocked meanwhile.
bool PlaylistsPageComponent::waitForCoverJobs (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (threadPool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

juce::Array<PlaylistsPageComponent::PlaylistInfo> PlaylistsPageComponent::getInfos() const
{
    // Returns a copy made under the lock, so the caller can go through it while the page changes
    // its own.
    const juce::ScopedLock sl (infosLock);
    return infos;
}

// Takes no lock itself: the caller must hold infosLock and keep it while using the index.
int PlaylistsPageComponent::indexOfId (const juce::String& id) const
{
    for (int i = 0; i < infos.size(); ++i)
        if (infos.getReference (i).id == id)
            return i;
    return -1;
}

void PlaylistsPageComponent::rebuildPlaylistInfoAsync()
{
    if (musicLibrary == nullptr)
        return;
    // Waits at most 100 ms, so a slow job may outlive this call. Its result then carries the old
    // generation and is not applied.
    threadPool.removeAllJobs (true, 100);
    pendingCoverJobs = 0;
    isLoading = true;
    ++batchGeneration;

    juce::Array<PlaylistInfo> newInfos;
    // Runs parallel to newInfos: entry i holds the tracks for info i, and the job loop at the end
    // depends on it.
    std::vector<juce::Array<MusicFile>> trackLists;
    const auto items = musicLibrary->getPlaylistItems();
    for (auto& s : smartLists)
    {
        PlaylistInfo info;
        info.id = s.id;
        info.name = TRANS (s.name);
        info.subtitle = TRANS (s.subtitle);
        info.isSmart = true;
        auto tracks = fetchTracks (*musicLibrary, info.id);
        info.trackCount = tracks.size();
        // The library's own count wins where it lists the item, because the fetched tracks stop at
        // 500: a list of 1200 would otherwise show 500.
        for (auto& item : items)
            if (item.type == PlaylistItemType::Playlist && item.id == info.id)
            {
                info.trackCount = item.count;
                break;
            }
        newInfos.add (info);
        trackLists.push_back (std::move (tracks));
    }
    for (auto& pl : musicLibrary->getUserPlaylists())
    {
        PlaylistInfo info;
        info.id = pl.id;
        info.name = pl.name;
        info.trackCount = pl.tracks.size();
        info.subtitle = info.trackCount == 0 ? TRANS ("TapToAddSongs") : TRANS ("UserPlaylist");
        info.isUserPlaylist = true;
        info.hasCustomCover = pl.coverArtCacheKey.isNotEmpty();
        // Kept with the info so that the cover can be loaded again later without asking the
        // library.
        info.coverKey = pl.coverArtCacheKey;
        newInfos.add (info);
        trackLists.push_back (musicLibrary->getPlaylistTracks (pl.id, TrackSortMode::Default));
    }

    {
        const juce::ScopedLock sl (infosLock);
        // The infos are gathered outside the lock, which is held just for this assignment.
        infos = newInfos;
    }
    // The cards must exist and match infos before a job can report, since results go straight to
    // the card at the same position.
    rebuildCards();
    resized();
    repaint();

    // Set before the jobs are queued, and results arrive as later messages, so none can count down
    // too early.
    pendingCoverJobs = newInfos.size();
    for (int i = 0; i < newInfos.size(); ++i)
        loadCoverForPlaylistAsync (i, trackLists[(size_t) i], newInfos[i].isUserPlaylist, newInfos[i].id, newInfos[i].name);
}

// Brings the numbers of the built-in lists up to date without rebuilding cards or loading covers.
// User playlists are passed over. Returns whether any number changed.
bool PlaylistsPageComponent::refreshSmartListCounts()
{
    if (musicLibrary == nullptr)
        return false;
    const auto items = musicLibrary->getPlaylistItems();
    bool changed = false;
    const juce::ScopedLock sl (infosLock);
    for (int i = 0; i < infos.size(); ++i)
    {
        auto& info = infos.getReference (i);
        if (! info.isSmart)
            continue;
        for (auto& item : items)
            if (item.type == PlaylistItemType::Playlist && item.id == info.id)
            {
                if (item.count != info.trackCount)
                {
                    info.trackCount = item.count;
                    changed = true;
                    // Same position as the info; only a card whose count changed is drawn again.
                    if (auto* card = cards[i])
                        card->setInfo (info);
                }
                break;
            }
    }
    return changed;
}

void PlaylistsPageComponent::rebuildCards()
{
    // Detached from the container before clear deletes them.
    cardsContainer.removeAllChildren();
    cards.clear();
    const juce::ScopedLock sl (infosLock);
    for (auto& info : infos)
    {
        auto* card = cards.add (new PlaylistCard());
        card->setInfo (info);
        // Copied for the callbacks, as a reference into infos would dangle once the list is
        // replaced.
        const auto id = info.id;
        const auto name = info.name;
        card->onClick = [this, id] { if (onPlaylistClicked) onPlaylistClicked (id); };
        card->onPlay = [this, id] { if (onPlayPlaylist) onPlayPlaylist (id); };
        // Built-in lists get no menu callbacks, so a right click on them does nothing.
        if (! info.isSmart)
        {
            card->onContextMenu = [this, id, name] (const juce::MouseEvent& e)
            { showPlaylistContextMenu (e.getScreenPosition() - juce::Point<int> (0, 10), id, name); };
            // The card pointer is held by the card's own callback, so it lives as long as the
            // callback does.
            card->onMoreClicked = [this, card, id, name]
            {
                const auto r = card->getScreenBounds();
                showPlaylistContextMenu ({ r.getRight() - 8, r.getY() + 24 }, id, name);
            };
        }
        cardsContainer.addAndMakeVisible (card);
    }
}

void PlaylistsPageComponent::loadCoverForPlaylistAsync (int, const juce::Array<MusicFile>& tracks, bool isUserPlaylist,
                                                        const juce::String& id, const juce::String& name)
{
    CoverJob::Inputs in;
    // Fixed when the job is queued, so a later rebuild makes its result recognisably old.
    in.generation = batchGeneration;
    in.hasCoverManager = coverManager != nullptr;
    in.tracks = tracks;
    in.isUserPlaylist = isUserPlaylist;
    in.id = id;
    in.name = name;
    in.starting = coverJobStarting;
    // True hands the job to the pool, which deletes it when it is done.
    threadPool.addJob (new CoverJob (this, std::move (in)), true);
}

// Both apply methods call this for each result, used or not. With 9 jobs pending, the ninth result
// of the current batch turns the loading text off.
void PlaylistsPageComponent::finishJob (int generation)
{
    // A job of an older batch neither counts down nor clears the loading text of this one.
    if (generation != batchGeneration)
        return;
    if (--pendingCoverJobs <= 0)
    {
        pendingCoverJobs = 0;
        isLoading = false;
        repaint();
    }
}

void PlaylistsPageComponent::applyCoverResult (const CoverResult& r)
{
    const juce::ScopedLock sl (infosLock);
    // An old batch, a job without covers and a playlist deleted meanwhile all give -1. The images
    // are skipped then, but finishJob is still called.
    const auto index = r.generation == batchGeneration && ! r.coverless ? indexOfId (r.id) : -1;
    if (index >= 0)
    {
        auto& info = infos.getReference (index);
        info.thumbnails = r.covers;
        info.coverImage = r.firstCover;
        info.backgroundImage = r.background;
        if (info.isUserPlaylist)
        {
            info.realCoverCount = r.hasRealCover ? r.realCovers : 0;
            // Runs after the images from the tracks are in place, so a custom cover that fails to
            // load leaves those standing.
            if (info.hasCustomCover && coverManager != nullptr)
                loadOwnCover (info.id, info.coverKey, info.coverImage, info.backgroundImage);
            // A user playlist without any cover gets a gradient from its name, so
            // refreshMissingBackgrounds does not take it up again.
            if (! info.backgroundImage.isValid())
                info.backgroundImage = generateFallbackBackground (info.name, baseCardWidth, baseCardHeight);
        }
        else
        {
            info.realCoverCount = 0;
        }
        if (auto* card = cards[index])
            card->setInfo (info);
    }
    finishJob (r.generation);
}

void PlaylistsPageComponent::applyRefreshResult (const CoverResult& r)
{
    const juce::ScopedLock sl (infosLock);
    const auto index = r.generation == batchGeneration ? indexOfId (r.id) : -1;
    // Without a background nothing is taken over, so the card keeps what it has and can be tried
    // again.
    if (index >= 0 && r.background.isValid())
    {
        auto& info = infos.getReference (index);
        info.thumbnails = r.covers;
        // A refresh that found no cover does not wipe one that is already shown.
        if (r.firstCover.isValid())
            info.coverImage = r.firstCover;
        info.backgroundImage = r.background;
        info.realCoverCount = info.isUserPlaylist && r.hasRealCover ? r.realCovers : 0;
        if (auto* card = cards[index])
            card->setInfo (info);
    }
    finishJob (r.generation);
}

// Queues a refresh job for each card that still lacks a background. Nothing is queued while the
// page is hidden, as visibilityChanged comes back here when it is shown.
void PlaylistsPageComponent::refreshMissingBackgrounds()
{
    if (! isVisible() || musicLibrary == nullptr || coverManager == nullptr)
        return;
    // Collected under the lock and queued after it has been released, so the pool is not entered
    // with the lock held.
    juce::Array<CoverJob::Inputs> jobs;
    {
        const juce::ScopedLock sl (infosLock);
        for (auto& info : infos)
        {
            if (info.backgroundImage.isValid())
                continue;
            CoverJob::Inputs in;
            in.generation = batchGeneration;
            in.refresh = true;
            in.hasCoverManager = true;
            in.library = musicLibrary;
            in.isUserPlaylist = info.isUserPlaylist;
            in.hasCustomCover = info.hasCustomCover;
            in.id = info.id;
            in.name = info.name;
            in.coverKey = info.coverKey;
            in.starting = coverJobStarting;
            jobs.add (std::move (in));
        }
    }
    if (jobs.isEmpty())
        return;
    isLoading = true;
    // Added to what the batch still waits for: its unfinished cover jobs report as well.
    pendingCoverJobs += jobs.size();
    for (auto& in : jobs)
        threadPool.addJob (new CoverJob (this, in), true);
    repaint();
}

// The ids are what handlePlaylistMenuChoice tests, while the order of the lines is just the order
// on screen. An id can therefore stay when its row moves.
juce::Array<PlaylistsPageComponent::MenuItem> PlaylistsPageComponent::playlistMenuItems()
{
    juce::Array<MenuItem> items;
    items.add ({ 1, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x93\x9d")), TRANS ("Rename"), false });
    items.add ({ 4, juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x8f")), TRANS ("Edit"), false });
    items.add ({ 3, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x96\xbc")), TRANS ("ChangeCover"), false });
    items.add ({ 2, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x97\x91")), TRANS ("Delete"), true });
    return items;
}

void PlaylistsPageComponent::showPlaylistContextMenu (juce::Point<int> screenPosition, const juce::String& id, const juce::String& name)
{
    // presentMenu can be replaced or unset; without it there is no menu.
    if (! presentMenu)
        return;
    // The choice comes later, when the page may be gone, so the callback holds a weak reference.
    presentMenu (screenPosition, playlistMenuItems(),
                 [safe = juce::WeakReference<PlaylistsPageComponent> (this), id, name] (int itemId)
    {
        if (auto* page = safe.get())
            page->handlePlaylistMenuChoice (itemId, id, name);
    });
}

// An id that playlistMenuItems does not use falls through all the tests and does nothing.
void PlaylistsPageComponent::handlePlaylistMenuChoice (int itemId, const juce::String& id, const juce::String& name)
{
    if (itemId == 1)
        showRenamePlaylistDialog (id, name);
    else if (itemId == 2)
        showDeletePlaylistConfirm (id, name);
    else if (itemId == 3)
        showChangeCoverDialog (id);
    else if (itemId == 4 && onEditPlaylist)
        onEditPlaylist (id);
}

void PlaylistsPageComponent::showRenamePlaylistDialog (const juce::String& id, const juce::String& name)
{
    struct RenamePlaylistDialog : public TextEntryDialog
    {
        explicit RenamePlaylistDialog (const juce::String& name)
            : TextEntryDialog (TRANS ("RenamePlaylist"), TRANS ("EnterNewPlaylistName"), "name", name, TRANS ("Rename"),
                               juce::MessageBoxIconType::QuestionIcon)
        {
        }
        // The dialog can outlive the page, so this turns null and the result is then ignored.
        juce::Component::SafePointer<PlaylistsPageComponent> page;
        juce::String playlistId;

        static void onResult (int result, RenamePlaylistDialog* dialog)
        {
            if (dialog == nullptr)
                return;
            // The dialog owns itself while open. From here each way out deletes it, cancelling
            // included, and the text is read before that happens.
            std::unique_ptr<RenamePlaylistDialog> owned (dialog);
            if (result == 0 || dialog->page == nullptr)
                return;
            dialog->page->applyRename (dialog->playlistId, dialog->getEnteredText());
        }
    };
    auto* dialog = new RenamePlaylistDialog (name);
    dialog->page = this;
    dialog->playlistId = id;
    // The last argument is false, so JUCE does not delete the dialog; onResult does. forComponent
    // passes null if the dialog has already gone.
    dialog->enterModalState (true, juce::ModalCallbackFunction::forComponent (&RenamePlaylistDialog::onResult, dialog), false);
}

// Returns true once the name has been passed to the library. A name of spaces alone is trimmed to
// nothing, raises the warning and changes nothing.
bool PlaylistsPageComponent::applyRename (const juce::String& id, const juce::String& typedName)
{
    const auto newName = typedName.trim();
    if (newName.isEmpty())
    {
        if (showWarning)
            showWarning (TRANS ("RenamePlaylist"), TRANS ("PlaylistNameCannotBeEmpty"));
        return false;
    }
    if (musicLibrary == nullptr)
        return false;
    musicLibrary->renamePlaylist (id, newName);
    {
        // The scope ends the lock before onPlaylistsChanged runs, so the listener is not called
        // with infos locked.
        const juce::ScopedLock sl (infosLock);
        const auto index = indexOfId (id);
        if (index >= 0)
        {
            infos.getReference (index).name = newName;
            // Only this card is refreshed, so its covers stay and no job is needed.
            if (auto* card = cards[index])
                card->setInfo (infos.getReference (index));
        }
    }
    if (onPlaylistsChanged)
        onPlaylistsChanged();
    return true;
}

void PlaylistsPageComponent::applyChosenCover (const juce::String& id, const juce::String& coverKey)
{
    if (musicLibrary == nullptr || coverKey.isEmpty())
        return;
    musicLibrary->setPlaylistCover (id, coverKey);
    {
        const juce::ScopedLock sl (infosLock);
        const auto index = indexOfId (id);
        if (index >= 0)
        {
            auto& info = infos.getReference (index);
            // Flag and key are taken over only together with the pictures, so an info does not
            // claim a cover that it cannot show.
            if (loadOwnCover (id, coverKey, info.coverImage, info.backgroundImage))
            {
                info.hasCustomCover = true;
                info.coverKey = coverKey;
            }
            if (auto* card = cards[index])
                card->setInfo (info);
        }
    }
    if (onPlaylistsChanged)
        onPlaylistsChanged();
}

void PlaylistsPageComponent::showChangeCoverDialog (const juce::String& id)
{
    if (musicLibrary == nullptr || coverManager == nullptr)
        return;
    const auto tracks = musicLibrary->getPlaylistTracks (id, TrackSortMode::Default);
    // The picker offers the covers of the playlist's own tracks, so an empty playlist has nothing
    // to choose from.
    if (tracks.isEmpty())
        return;
    // A picker that is still open goes first, so two are not on the desktop at once.
    coverPicker.reset();
    coverPicker = std::make_unique<CoverPickerDialog>();
    coverPicker->coverManager = coverManager;
    coverPicker->setItemsFromTracks (tracks);
    coverPicker->onCoverSelected = [this, id] (const juce::String& key) { applyChosenCover (id, key); };
    // The picker is never destroyed inside its own callback: the closing is posted.
    coverPicker->onClose = [this] { postCoverPickerClose(); };
    const auto area = getScreenBounds();
    // Centred over the page: 298 and 240 are half of 596 and 480.
    coverPicker->showOnDesktop ({ area.getX() + getWidth() / 2 - 298, area.getY() + getHeight() / 2 - 240, 596, 480 });
}

void PlaylistsPageComponent::postCoverPickerClose()
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PlaylistsPageComponent> (this)]
    {
        // The page may be gone by the time this runs, or the picker already closed.
        if (safe == nullptr || safe->coverPicker == nullptr)
            return;
        safe->coverPicker->setVisible (false);
        safe->coverPicker->removeFromDesktop();
        safe->coverPicker.reset();
    });
}

void PlaylistsPageComponent::showDeletePlaylistConfirm (const juce::String& id, const juce::String& name)
{
    if (! confirmDeletion)
        return;
    confirmDeletion (TRANS ("DeletePlaylist"), TRANS ("ConfirmDeletePlaylist") + name + "\"?",
                     [safe = juce::WeakReference<PlaylistsPageComponent> (this), id] (bool ok)
    {
        // The question may be answered after the page has gone, so the page is looked up now.
        auto* page = safe.get();
        if (! ok || page == nullptr || page->musicLibrary == nullptr)
            return;
        // The library decides first: if it refuses, the card stays and the user is told.
        if (! page->musicLibrary->deletePlaylist (id))
            return NotificationManager::getInstance().showInAppToast (page, TRANS ("DeletePlaylist"), TRANS ("PlaylistNotStored"),
                                                                      NotificationToast::Style::Error, {}, nullptr);
        page->removeCardFor (id);
        // Closes the gap that the removed card leaves in the grid.
        page->resized();
        if (page->onPlaylistsChanged)
            page->onPlaylistsChanged();
    });
}

// Removes the info and its card together. Removing just one would make every later position name
// the wrong card.
void PlaylistsPageComponent::removeCardFor (const juce::String& id)
{
    const juce::ScopedLock sl (infosLock);
    const auto index = indexOfId (id);
    if (index < 0)
        return;
    infos.remove (index);
    if (index < cards.size())
    {
        // The container drops the card before the array deletes it.
        cardsContainer.removeChildComponent (cards[index]);
        cards.remove (index);
    }
}

void PlaylistsPageComponent::visibilityChanged()
{
    // Covers that could not be loaded earlier, or while the page was hidden, are tried again on
    // showing.
    if (isVisible())
        refreshMissingBackgrounds();
}

void PlaylistsPageComponent::resized()
{
    // Header, gap, banner and viewport are dealt out from top to bottom, with R holding the height
    // still left. Each takes at most that, so a very low window squeezes the lower parts to
    // nothing instead of giving them negative heights.
    const int W = juce::jmax (getWidth() - 32, 0), H = juce::jmax (getHeight() - 32, 0);
    const int hh = juce::jmin (H, 32);
    header.setBounds (16, 16, W, hh);
    int R = H - hh;
    const int gap = juce::jmin (R, 8);
    R -= gap;
    const int bh = juce::jmin (R, 72);
    bannerArea = { 16, 16 + hh + gap, W, bh };
    R -= bh;

    const int bw = newPlaylistButton->getBestWidthForHeight (32);
    // The button sits in a slot with 16 pixels free on either side, and the labels get the rest of
    // the banner.
    const int slot = juce::jmin (bw + 32, W);
    newPlaylistButton->setBounds (16 + (W - slot) + (slot - bw) / 2, bannerArea.getY() + (bh - 32) / 2, bw, 32);
    const int labelWidth = juce::jmax (W - slot - 40, 0);
    const int titleHeight = juce::jmin (bh, 42);
    bannerTitleLabel.setBounds (36, bannerArea.getY() + 10, labelWidth, juce::jmax (titleHeight - 10, 0));
    bannerSubtitleLabel.setBounds (36, bannerArea.getY() + titleHeight, labelWidth, juce::jmin (bh - titleHeight, 22));

    const int v = juce::jmin (R, 16);
    viewport->setBounds (16, bannerArea.getBottom() + v, W, R - v);

    const int vw = viewport->getWidth();
    // Counts the full-size columns that fit, then adds one if width is left over, so cards shrink
    // below 432 rather than grow above it. At 1000 wide, 2 columns need 884, so there are 3 of
    // (1020 - 60) / 3 = 320, each 180 high. At 884 exactly, 2 full-size columns stay.
    int c = (vw + cardGap) / (baseCardWidth + cardGap);
    if (c < 2)
        c = 1;
    if (c * (baseCardWidth + cardGap) - cardGap < vw)
        ++c;
    const int cw = (vw + cardGap - cardGap * c) / c;
    const int ch = cw * baseCardHeight / baseCardWidth;
    // Rounds up, so a last row that is not full still counts: 7 cards in 3 columns make 3 rows.
    const int rows = (cards.size() + c - 1) / c;
    // The viewport scrolls by moving the container: placing it at the origin would throw the user
    // back to the first cards on every layout (a rename, a deletion, a rebuild of the cards).
    const auto scrolledTo = viewport->getViewPosition();
    // The cards start 8 pixels down, so the last row ends 12 below rows * (ch + cardGap); taking
    // off 4 leaves 8 pixels free at the bottom as well.
    cardsContainer.setBounds (0, 0, vw, rows * (ch + cardGap) - 4);
    for (int i = 0; i < cards.size(); ++i)
        cards[i]->setBounds ((i % c) * (cw + cardGap), (i / c) * (ch + cardGap) + 8, cw, ch);
    // JUCE limits the position to the new height, so after a deletion the view ends at the last
    // row at the furthest.
    viewport->setViewPosition (scrolledTo);
}

void PlaylistsPageComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::transparent);
    if (! bannerArea.isEmpty())
    {
        // Moved in by half a pixel so that the outline of width 1 falls on whole pixels.
        const auto r = juce::Rectangle<float> ((float) bannerArea.getX() + 0.5f, (float) bannerArea.getY() + 0.5f,
                                               (float) bannerArea.getWidth() - 1.0f, (float) bannerArea.getHeight() - 1.0f);
        juce::ColourGradient gradient (Theme::Colours::playlistBannerGradientStart, r.getX(), r.getCentreY(),
                                       Theme::Colours::playlistBannerGradientEnd, r.getRight(), r.getCentreY(), false);
        gradient.addColour (0.33, Theme::Colours::playlistBannerGradientMid1);
        gradient.addColour (0.66, Theme::Colours::playlistBannerGradientMid2);
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (r, 12.0f);
        g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle (r, 12.0f, 1.0f);
    }
    // Shown from the start of a rebuild or refresh until finishJob has counted the last result of
    // the batch.
    if (isLoading)
    {
        g.setColour (Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0x99));
        g.setFont (Theme::Fonts::getCaptionFont (11.0f));
        g.drawText (TRANS ("Loading..."), getWidth() - 120, 10, 110, 20, juce::Justification::centredRight, false);
    }
}
