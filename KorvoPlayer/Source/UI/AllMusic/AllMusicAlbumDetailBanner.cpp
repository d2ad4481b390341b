/*
 * Shows an album's cover, facts and description beside a collage of its artist's pictures, as
 * online lookups deliver them. setAlbumInfo() resets the state and starts the lookups; their
 * answers are checked against requestKey, imagesArtistName or downloadEpoch, so late ones for an
 * earlier album or artist are dropped. When the last pending download is in, finalizeImageLayout()
 * chooses the cover, places the tiles and calls requestPicture(), which has a worker render the
 * layers. installPicture() takes them back on the message thread, and paint() blends them by the
 * progress of the entrance and the fade.
 */
#include "UI/AllMusic/AllMusicAlbumDetailBanner.h"

#include "UI/AllMusic/BannerImages.h"
#include "UI/AllMusic/ImageLightbox.h"
#include "UI/Controls/PaintHelpers.h"
#include "UI/Theme/Theme.h"
#include "Utils/ImageUtil.h"
#include "Utils/StringUtil.h"

namespace albumbanner_detail
{
using namespace BannerImages;
// A space on each side: bare bullets run the items together at these sizes.
const juce::String kBullet = " " + juce::String::charToString ((juce::juce_wchar) 0x2022) + " ";
const juce::String kStar = juce::String::charToString ((juce::juce_wchar) 0x2605);

// The bullet goes between items only, so callers can pass fields that may be empty: "A", "" and
// "B" give A and B with one bullet.
void appendItem (juce::String& line, const juce::String& item)
{
    if (item.isEmpty())
        return;
    if (line.isNotEmpty())
        line << kBullet;
    line << item;
}
} // namespace albumbanner_detail

AllMusicAlbumDetailBanner::AllMusicAlbumDetailBanner (std::unique_ptr<BannerMetadataSource> source)
    : online (source != nullptr ? std::move (source) : BannerMetadataSource::makeOnline (true)),
      tintColour (Theme::Colours::detailBannerBackground)
{
    setOpaque (false);
    titleFont = Theme::Fonts::makeOpts (Theme::Fonts::dExtraBold, 32.0f);
    artistFont = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f);
    factsFont = Theme::Fonts::getBodyFont (13.0f);
    detailsFont = Theme::Fonts::getCaptionFont (12.0f);
    messageFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f);
    scrollContent.lineFont = Theme::Fonts::getCaptionFont (12.0f);
    scrollContent.trackFont = Theme::Fonts::getCaptionFont (11.0f);
    scrollContent.setOpaque (false);
    // The text takes no clicks itself, so a drag over it reaches the viewport, which scrolls on
    // drag.
    scrollContent.setInterceptsMouseClicks (false, false);
    // Its lines change only with the album; every entrance frame would draw them glyph by glyph.
    scrollContent.setBufferedToImage (true);

    // The content is a member of the banner, so the viewport is told not to delete it.
    descriptionViewport.setViewedComponent (&scrollContent, false);
    // Both bars are hidden, but the third argument still lets the wheel scroll vertically;
    // mouseMove() shows the vertical bar while the pointer is over the text.
    descriptionViewport.setScrollBarsShown (false, false, true, false);
    descriptionViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    descriptionViewport.setOpaque (false);
    addAndMakeVisible (descriptionViewport);
}

// The pool has to be empty before the members go: a running job counts through a plain pointer to
// picturesMade, so the removal waits without a time limit.
AllMusicAlbumDetailBanner::~AllMusicAlbumDetailBanner()
{
    // A picture in the making reads this banner's copies only; it stops at its next step.
    if (picturePool != nullptr)
        picturePool->removeAllJobs (true, -1);
    removeMouseListener (this);
    entranceAnimator.reset();
    fadeAnimator.reset();
}

// With 24 pixels kept free on each side, a banner of 1000 has 952 inside and a column of 450; one
// of 600 has 552 and a column of 276; one of 300 has 252 and is raised to the minimum of 200.
int AllMusicAlbumDetailBanner::textColumnWidth (int bannerWidth)
{
    const int inner = bannerWidth - 48;
    return inner >= 650 ? 450 : juce::jmax (juce::jmax (inner, 0) / 2, 200);
}

//==================================================================================================
// Requests

void AllMusicAlbumDetailBanner::setAlbumInfo (const juce::String& album, const juce::String& artist, const juce::String& year, int count)
{
    // The same request again must not start the lookups anew. A change of year or count alone
    // passes this test but skips both blocks below and ends in a repaint.
    if (album == albumName && artist == artistName && year == albumYear && count == trackCount)
        return;
    const bool artistChanged = artist != artistName;
    const bool albumChanged = album != albumName;
    albumName = album;
    artistName = artist;
    albumYear = year;
    trackCount = count;
    // Each album lookup carries a copy of this key and compares it when the answer comes, so it
    // has to be set before the first of them starts.
    requestKey = artist + "|" + album;

    if (artistChanged)
    {
        coverImage = {};
        imageLayouts.clear();
        releaseImages.clear();
        artistImages.clear();
        requestedImageUrls.clear();
        pendingDownloads = 0;
        // The count of pending downloads starts again at 0. Downloads still under way for the last
        // artist will answer too, and the new epoch keeps them from counting it down.
        ++downloadEpoch;
        // Image lookups are checked against the artist alone, so they stay valid when just the
        // album changes.
        imagesArtistName = artist;
        artistId = {};
        if (artist.isNotEmpty())
            startImageSearch();
    }

    if (artistChanged || albumChanged)
    {
        description = albumStyle = albumGenre = albumLabel = albumMood = albumTheme = {};
        releaseTypes = releaseDate = releaseCountry = releaseLabel = catalogNumber = barcode = releaseStatus = releaseTags = {};
        ratingText = frontCoverUrl = backCoverUrl = {};
        media.clear();
        urlRelations.clear();
        releaseReady = false;
        // None of the last album's pictures stays, nor its cover: the page hands this album's.
        releaseImages.clear();
        requestedReleaseUrls.clear();
        localCover = {};
        tintColour = Theme::Colours::detailBannerBackground;
        // With the same artist the pictures already fetched are kept, and the widest stands in as
        // cover until the album's own arrive.
        coverImage = widestPicture (validArtistImages());
        requestPicture();

        // The artist's id is already known, so the search by name is skipped and the album is
        // picked out of the artist's full list.
        if (! artistChanged && artistId.isNotEmpty())
        {
            juce::WeakReference<AllMusicAlbumDetailBanner> weak (this);
            online->albumsByArtistId (artistId, [weak, key = requestKey] (const juce::Array<AudioDbClient::AlbumInfo>& albums)
            {
                if (auto* self = weak.get())
                    self->onAlbumsArrived (key, albums);
            });
        }
        else if (album.isNotEmpty())
        {
            startAlbumSearch();
        }
        if (artist.isNotEmpty() || album.isNotEmpty())
            startMetadataQuery();
        // Clears the last album's text at once instead of leaving it up until an answer comes.
        rebuildDescriptionLines();
    }
    repaint();
}

void AllMusicAlbumDetailBanner::onAlbumsArrived (const juce::String& key, const juce::Array<AudioDbClient::AlbumInfo>& albums)
{
    if (key != requestKey)
        return;
    applyAlbumInfo (albums);
    rebuildDescriptionLines();
    repaint();
}

// Up to three lookups in a row: the album by name, then the artist by name, then the albums under
// that artist's id. The user may have moved on between any two of them, so the banner and the key
// are checked again at each answer.
void AllMusicAlbumDetailBanner::startAlbumSearch()
{
    juce::WeakReference<AllMusicAlbumDetailBanner> weak (this);
    online->searchAlbum (artistName, albumName, [weak, key = requestKey] (const juce::Array<AudioDbClient::AlbumInfo>& albums)
    {
        auto* self = weak.get();
        if (self == nullptr || key != self->requestKey)
            return;
        if (! albums.isEmpty())
        {
            self->onAlbumsArrived (key, albums);
            return;
        }
        if (self->artistName.isEmpty())
            return;
        // No album by name: the artist's album list, by the artist's id.
        self->online->searchArtist (self->artistName, [weak, key] (const juce::Array<AudioDbClient::ArtistInfo>& artists)
        {
            auto* banner = weak.get();
            if (banner == nullptr || key != banner->requestKey || artists.isEmpty() || artists.getReference (0).idArtist.isEmpty())
                return;
            // Kept for the next album of the same artist, for which setAlbumInfo() then goes
            // straight to the album list.
            banner->artistId = artists.getReference (0).idArtist;
            banner->online->albumsByArtistId (banner->artistId, [weak, key] (const juce::Array<AudioDbClient::AlbumInfo>& list)
            {
                if (auto* b = weak.get())
                    b->onAlbumsArrived (key, list);
            });
        });
    });
}

void AllMusicAlbumDetailBanner::startImageSearch()
{
    juce::WeakReference<AllMusicAlbumDetailBanner> weak (this);
    online->searchArtist (imagesArtistName, [weak, name = imagesArtistName] (const juce::Array<AudioDbClient::ArtistInfo>& artists)
    {
        auto* self = weak.get();
        if (self == nullptr || name != self->imagesArtistName || artists.isEmpty())
            return;
        const auto& a = artists.getReference (0);
        // Empty and repeated addresses are skipped by downloadAndAddImage(), so the fields can be
        // handed over as they are.
        for (const auto* url : { &a.strArtistBanner, &a.strArtistWideThumb, &a.strArtistFanart, &a.strArtistFanart2, &a.strArtistFanart3,
                                 &a.strArtistFanart4, &a.strArtistClearart, &a.strArtistThumb, &a.strArtistLogo, &a.strArtistCutout })
            self->downloadAndAddImage (*url, false, name);
        // With nothing pending, no download will come back to settle the layout, so it is done
        // here.
        if (self->pendingDownloads == 0)
        {
            self->finalizeImageLayout();
            self->repaint();
        }
        // A second way to a description when the album search has brought none. The test is
        // repeated when the answer comes, since another lookup may have filled it meanwhile. The
        // artist's name is enough as a key: applyAlbumInfo() picks by the album shown at that
        // moment.
        if (a.idArtist.isNotEmpty() && self->description.isEmpty())
        {
            self->artistId = a.idArtist;
            self->online->albumsByArtistId (a.idArtist, [weak, name] (const juce::Array<AudioDbClient::AlbumInfo>& albums)
            {
                auto* banner = weak.get();
                if (banner == nullptr || name != banner->imagesArtistName || banner->description.isNotEmpty())
                    return;
                banner->applyAlbumInfo (albums);
                banner->rebuildDescriptionLines();
                banner->repaint();
            });
        }
    });
}

void AllMusicAlbumDetailBanner::startMetadataQuery()
{
    juce::WeakReference<AllMusicAlbumDetailBanner> weak (this);
    online->findBestRelease (artistName, albumName, [weak, key = requestKey] (const UnifiedReleaseInfo& info)
    {
        auto* self = weak.get();
        // Without data from either service releaseReady stays false, and the lines keep using
        // albumYear, albumLabel and trackCount.
        if (self == nullptr || key != self->requestKey || ! (info.hasMusicBrainz || info.hasDiscogs))
            return;
        self->applyRelease (info);
    });
}

void AllMusicAlbumDetailBanner::applyRelease (const UnifiedReleaseInfo& info)
{
    using namespace albumbanner_detail;
    releaseReady = true;
    releaseTypes = info.releaseType;
    // "Album" with the secondary type "Live" becomes "Album + Live".
    for (const auto& t : info.secondaryTypes)
        releaseTypes << " + " << t;
    releaseDate = info.date;
    releaseCountry = info.country;
    releaseLabel = info.label;
    catalogNumber = info.catalogNumber;
    barcode = info.barcode;
    releaseStatus = info.status;
    media = info.media;
    urlRelations = info.urlRelations;

    juce::StringArray tags;
    // The limits count the tags gathered so far, not those of one kind: 3 genres, 5 styles and 10
    // tags give 3 genres, 3 styles up to six, then 2 tags up to eight, provided that none repeats.
    for (const auto& g : info.genres)
    {
        if (tags.size() >= 4)
            break;
        tags.add (g);
    }
    for (const auto& s : info.styles)
        if (tags.size() < 6 && ! tags.contains (s))
            tags.add (s);
    for (const auto& t : info.tags)
    {
        if (tags.size() >= 8)
            break;
        if (! tags.contains (t.name))
            tags.add (t.name);
    }
    releaseTags = tags.joinIntoString (kBullet);
    // A rating without votes is left out; 4.2 from 17 votes reads "4.2/5 (17)".
    ratingText = info.ratingVotes > 0 ? juce::String (info.rating, 1) + "/5 (" + juce::String (info.ratingVotes) + ")" : juce::String();

    // The thumbnail serves only when there is no full front cover.
    const auto front = info.coverArt.front.isNotEmpty() ? info.coverArt.front : info.coverArt.thumbnail;
    if (front.isNotEmpty())
        frontCoverUrl = front;
    if (info.coverArt.back.isNotEmpty())
        backCoverUrl = info.coverArt.back;
    if (frontCoverUrl.isNotEmpty())
        downloadAndAddImage (frontCoverUrl, true, requestKey);
    if (backCoverUrl.isNotEmpty())
        downloadAndAddImage (backCoverUrl, true, requestKey);
    rebuildDescriptionLines();
    repaint();
}

// Finds the album by title in three passes, each looser than the last: the same text without
// regard to case, then one title containing the other, then the same first five characters. "Night
// Songs" finds "Night Songs (Deluxe)" in the second pass, and "Harbour Lights" finds "Harbor
// Lights" in the third. The old texts are cleared first, so an empty list leaves them blank.
void AllMusicAlbumDetailBanner::applyAlbumInfo (const juce::Array<AudioDbClient::AlbumInfo>& albums)
{
    description = albumStyle = albumGenre = albumLabel = albumMood = albumTheme = {};
    if (albumName.isEmpty() || albums.isEmpty())
        return;

    const auto wanted = albumName.toLowerCase();
    const AudioDbClient::AlbumInfo* match = nullptr;
    for (const auto& a : albums)
        if (a.strAlbum.toLowerCase() == wanted)
        {
            match = &a;
            break;
        }
    if (match == nullptr)
        for (const auto& a : albums)
        {
            const auto title = a.strAlbum.toLowerCase();
            if (wanted.contains (title) || title.contains (wanted))
            {
                match = &a;
                break;
            }
        }
    if (match == nullptr)
    {
        const auto prefix = wanted.substring (0, 5);
        // A shorter beginning says too little to match on.
        if (prefix.length() >= 3)
            for (const auto& a : albums)
                if (a.strAlbum.toLowerCase().substring (0, 5) == prefix)
                {
                    match = &a;
                    break;
                }
    }

    auto copyTexts = [this] (const AudioDbClient::AlbumInfo& a)
    {
        // A review stands in for a missing description.
        description = a.strDescription.isEmpty() ? a.strReview : a.strDescription;
        albumStyle = a.strStyle;
        albumGenre = a.strGenre;
        albumLabel = a.strLabel;
        albumMood = a.strMood;
        albumTheme = a.strTheme;
    };

    if (match != nullptr)
    {
        const auto thumbHq = match->strAlbumThumbHQ, thumb = match->strAlbumThumb;
        copyTexts (*match);
        downloadAndAddImage (thumbHq, true, requestKey);
        downloadAndAddImage (thumb, true, requestKey);
        return;
    }
    // No title fits: the first album with something to read lends its texts. Its cover is not
    // fetched, as it would show a different record.
    for (const auto& a : albums)
        if (a.strDescription.isNotEmpty() || a.strReview.isNotEmpty())
        {
            copyTexts (a);
            return;
        }
}

void AllMusicAlbumDetailBanner::downloadAndAddImage (const juce::String& url, bool release, const juce::String& key)
{
    // Two lists, because they are cleared at different times: the release addresses with each new
    // album, the artist's only with a new artist.
    auto& requested = release ? requestedReleaseUrls : requestedImageUrls;
    if (url.isEmpty() || requested.contains (url))
        return;
    requested.add (url);
    // Counted before the request goes out, so that an answer arriving at once finds its own count
    // to take off.
    ++pendingDownloads;
    juce::WeakReference<AllMusicAlbumDetailBanner> weak (this);
    online->downloadImage (url, [weak, release, key, epoch = downloadEpoch] (const juce::Image& image)
    {
        auto* self = weak.get();
        // A download of an earlier artist was not counted in this artist's pending downloads.
        if (self == nullptr || epoch != self->downloadEpoch)
            return;
        const auto& expected = release ? self->requestKey : self->imagesArtistName;
        // An answer that failed, or that belongs to an earlier album of this artist, adds no
        // picture but is still counted down below. Otherwise the count would not reach 0 and the
        // layout would not be settled.
        if (key == expected && image.isValid())
            (release ? self->releaseImages : self->artistImages).add (image);
        if (--self->pendingDownloads <= 0)
        {
            self->pendingDownloads = 0;
            self->finalizeImageLayout();
            self->repaint();
        }
    }, 0);
}

//==================================================================================================
// Layout

juce::Image AllMusicAlbumDetailBanner::widestPicture (const juce::Array<juce::Image>& pictures)
{
    using namespace albumbanner_detail;
    // Compares shape, not size: 1000 x 185 wins over 1920 x 1080. On a tie the earlier picture
    // stays, and with no valid one the result is a null image.
    int best = -1;
    for (int i = 0; i < pictures.size(); ++i)
        if (pictures.getReference (i).isValid() && (best < 0 || aspectOf (pictures.getReference (i)) > aspectOf (pictures.getReference (best))))
            best = i;
    return best >= 0 ? pictures[best] : juce::Image();
}

juce::Array<juce::Image> AllMusicAlbumDetailBanner::validArtistImages() const
{
    juce::Array<juce::Image> out;
    for (const auto& i : artistImages)
        if (i.isValid())
            out.add (i);
    return out;
}

// Runs each time the count of pending downloads falls to 0, so it can happen more than once for an
// album when a later lookup brings further addresses.
void AllMusicAlbumDetailBanner::finalizeImageLayout()
{
    using namespace albumbanner_detail;
    juce::Array<juce::Image> candidates;
    for (const auto& i : releaseImages)
        if (i.isValid())
            candidates.add (i);
    for (const auto& i : artistImages)
        if (i.isValid())
            candidates.add (i);

    // The release's and the artist's pictures compete on equal terms; the local cover is used only
    // when neither list has a valid one.
    coverImage = candidates.isEmpty() ? localCover : widestPicture (candidates);
    // The tint comes from the local cover even when an online picture has become the background.
    tintColour = leftColumnMean (localCover, Theme::Colours::detailBannerBackground);
    imageLayouts.clear();
    computeCollageLayout (validArtistImages());
    ++layoutsFinalized;
    // Set before the request, so the picture made from this layout is the one that fades in. The
    // request in turn follows the collage, because it copies imageLayouts.
    fadeWhenPictureLands = true;
    requestPicture();
    tryStartEntranceAnimation();
}

//==================================================================================================
// Pictures

// Everything a frame draws that takes scaling, blurring or a path clip, made once per cover,
// tint, collage and size.
struct AllMusicAlbumDetailBanner::Picture
{
    // The number of the request it was made for. installPicture() and pictureReady() compare it
    // with pictureGeneration to tell a current picture from an outdated one.
    int generation = 0, width = 0, height = 0;
    juce::Image cover; // what it was made from, held so a new picture never matches a freed one
    juce::Colour tint;
    int blurPasses = 0; // 0: the cover drawn sharp
    juce::Image blurred, background, shade, tintLayer, plain;
    juce::Image resting; // the layers merged at their opacities at rest
    juce::Array<ImageLayout> cells; // with their thumbs and tiles
};

class AllMusicAlbumDetailBanner::PictureJob : public juce::ThreadPoolJob
{
public:
    PictureJob (AllMusicAlbumDetailBanner& owner, std::shared_ptr<Picture> p)
        : juce::ThreadPoolJob ("AlbumBannerPicture"), banner (&owner), made (&owner.picturesMade), picture (std::move (p))
    {
    }

    JobStatus runJob() override
    {
        using namespace albumbanner_detail;
        BannerImages::yieldToTheWindow();
        // The job works on this Picture alone, with inputs copied on the message thread. Nobody
        // paints from it before installPicture(), so its fields need no lock.
        auto& p = *picture;
        const int W = p.width, H = p.height;
        if (p.cover.isValid())
        {
            if (p.blurPasses > 0)
                p.blurred = ImageUtil::generateBlurredBackground (p.cover, W, H, p.blurPasses, 6);
            // Checked between the costly steps, so a newer request does not wait for the whole of
            // an old one. A job that stops here posts nothing.
            if (shouldExit())
                return jobHasFinished;
            const auto& source = p.blurred.isValid() ? p.blurred : p.cover;
            p.background = renderLayer (W, H, [&] (juce::Graphics& g) { g.drawImageAt (coverScaled (source, W, H), 0, 0); });
            p.shade = renderLayer (W, H, [&] (juce::Graphics& g)
            {
                // Black at the left edge fades to clear at half the width, which darkens the
                // background behind the text. The layer's width is rounded up, so an odd width of
                // 901 asks for 451.
                g.setGradientFill (juce::ColourGradient (Theme::Colours::black, 0.0f, 0.0f, Theme::Colours::transparent, (float) W / 2.0f, 0.0f, false));
                g.fillRect (0.0f, 0.0f, (float) W / 2.0f, (float) H);
            }, (W + 1) / 2);
        }
        else
        {
            p.plain = renderLayer (W, H, [&] (juce::Graphics& g)
            {
                g.setGradientFill (juce::ColourGradient (Theme::Colours::detailBannerGradientStart, 0.0f, 0.0f,
                                                         Theme::Colours::detailBannerGradientEnd, 0.0f, (float) H, false));
                g.fillAll();
            });
        }
        p.tintLayer = renderLayer (W, H, [&] (juce::Graphics& g)
        {
            BannerPaintHelpers::drawEasedLeftEdgeGradient (g, juce::Rectangle<float> ((float) W, (float) H), p.tint, 1.0f);
        }, (int) std::ceil (0.6 * W));
        // The layers at rest merged here too: the frame after the entrance would merge them.
        LayerStack stack;
        // A software image keeps this drawing in plain memory, independent of the window's
        // graphics context, as it runs on a worker thread.
        juce::Image target (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
        {
            juce::Graphics g (target);
            // These opacities have to match what paint() uses at full progress (1, 0.55 and 1). If
            // they differed, the background would jump when paint() changes over to the merged
            // image.
            if (p.cover.isValid())
                stack.draw (g, { { &p.background, 1.0f }, { &p.shade, 0.55f }, { &p.tintLayer, 1.0f } });
            else
                stack.draw (g, { { &p.plain, 1.0f }, { &p.tintLayer, 1.0f } });
        }
        p.resting = stack.getMerged().isValid() ? stack.getMerged() : target;
        for (auto& cell : p.cells)
        {
            if (shouldExit())
                return jobHasFinished;
            // The scaled copy is what gets drawn; the full picture stands in when there is none.
            cell.thumb = cellThumb (cell.image, cell.bounds);
            prepareCell (cell.tiles, cell.thumb.isValid() ? cell.thumb : cell.image, cell.bounds, cell.rotation);
        }
        ++*made;
        // The shared pointer keeps the finished layers alive until the message thread takes them,
        // and the safe pointer lets the call do nothing if the banner has gone by then.
        juce::MessageManager::callAsync ([safe = banner, finished = picture]
        {
            if (safe != nullptr)
                safe->installPicture (finished);
        });
        return jobHasFinished;
    }

private:
    juce::Component::SafePointer<AllMusicAlbumDetailBanner> banner;
    std::atomic<int>* made; // the banner waits for this job before it goes
    std::shared_ptr<Picture> picture;
};

void AllMusicAlbumDetailBanner::setPicturesWanted (bool wanted)
{
    picturesWanted.set (wanted, [this] { requestPicture(); }, [this]
    {
        // A picture still being made lands as an older one, and is dropped.
        ++pictureGeneration;
        // The finished layers go too, so a banner that is not shown does not hold on to them.
        // Turning pictures on asks for new ones.
        picture = nullptr;
        layerStack.clear();
    });
}

void AllMusicAlbumDetailBanner::visibilityChanged()
{
    setPicturesWanted (isVisible());
}

// Copies what the worker needs and queues one job. For an online cover the blur depends on size:
// 1920 x 1080 gets none, while 500 x 700 (too narrow) and 1000 x 185 (too low) get one pass. The
// local cover gets two.
void AllMusicAlbumDetailBanner::requestPicture()
{
    if (! picturesWanted.get())
        return;
    auto p = std::make_shared<Picture>();
    // Raised before the size is tested, so a picture in the making for the old size is outdated
    // even when no new job follows.
    p->generation = ++pictureGeneration;
    if (getWidth() < 1 || getHeight() < 1)
        return; // asked again once the banner has a size
    p->width = getWidth();
    p->height = getHeight();
    p->cover = coverImage;
    p->tint = tintColour;
    // The local cover is a thumbnail: blurred. An online picture is drawn sharp when large; a
    // small one would show its pixels.
    if (coverImage.isValid())
        p->blurPasses = coverImage == localCover ? 2 : (coverImage.getWidth() < 600 || coverImage.getHeight() < 200 ? 1 : 0);
    p->cells = imageLayouts;
    // One thread, so pictures are made one after another and not at the same time.
    if (picturePool == nullptr)
        picturePool = std::make_unique<juce::ThreadPool> (1);
    // An older request still queued goes; one being made stops at its next step.
    picturePool->removeAllJobs (true, 0);
    // The pool deletes the job when it is done.
    picturePool->addJob (new PictureJob (*this, std::move (p)), true);
}

void AllMusicAlbumDetailBanner::installPicture (std::shared_ptr<Picture> made)
{
    // Two quick resizes may request pictures 5 and 6; if 5 still arrives, it is dropped here and 6
    // is awaited.
    if (made->generation != pictureGeneration)
    {
        ++picturesDropped;
        return;
    }
    ++picturesInstalled;
    picture = std::move (made);
    // Only finalizeImageLayout() sets this flag, so a picture remade for a new size or a new tint
    // replaces the old one without a fade.
    if (fadeWhenPictureLands)
    {
        fadeWhenPictureLands = false;
        if (imageFading)
            imageFadeAlpha = 0.0f;
        else
        {
            imageFadeQueued = true;
            // While the entrance waits or runs no fade is started, since the layers already come
            // in with its progress.
            if (! (entrancePending || entranceRunning))
                animateImageFadeIn();
        }
    }
    repaint();
}

bool AllMusicAlbumDetailBanner::pictureReady() const noexcept
{
    return picture != nullptr && picture->generation == pictureGeneration;
}

juce::Image AllMusicAlbumDetailBanner::getBlurredBackground() const
{
    return pictureReady() ? picture->blurred : juce::Image();
}

// Places tiles at random in the space right of the text. A banner of 1000 x 300 has a text column
// of 450, which leaves B = 502 and A = 252. The cells then form 24 columns and 252 * 24 / 502 = 12
// rows, each cell 20 x 21.
void AllMusicAlbumDetailBanner::computeCollageLayout (const juce::Array<juce::Image>& images)
{
    using namespace albumbanner_detail;
    imageLayouts.clear();
    if (images.isEmpty())
        return;
    const int W = getWidth(), H = getHeight();
    const int C = textColumnWidth (W);
    const int B = juce::jmax (0, W - 48 - C), A = H - 48;
    // A banner 248 wide or less has no room beside the text column, and the divisions by B below
    // need it above 0.
    if (B == 0 || A <= 0)
        return;
    const int left = C + 24, top = 24, right = W - 24, bottom = H - 24;
    const int R = juce::jmax (8, A * 24 / B);
    const int cw = juce::jmax (4, B / 24), ch = juce::jmax (4, A / R);

    // Anchors: centres of cells where the background is smooth, so tiles do not cover its detail.
    juce::Array<juce::Point<int>> anchors;
    // Three pixels a cell, each read through its own small area: the picture is never mapped whole here.
    auto value = [] (const juce::Image::BitmapData& d, int x, int y)
    {
        const auto c = d.getPixelColour (x, y);
        return (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / 255.0f;
    };
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < 24; ++c)
        {
            bool free = true;
            if (coverImage.isValid())
            {
                // Looks up the cover at the cell's left edge, as if the cover were stretched over
                // the whole banner.
                const int px = (int) ((float) coverImage.getWidth() / (float) W * (float) (left + c * cw));
                const int py = (int) ((float) coverImage.getHeight() / (float) H * (float) (ch * r + 24));
                // The right and the lower neighbour are read as well, so a spot on the last column
                // or row is not sampled and its cell counts as free.
                if (px >= 0 && py >= 0 && px + 1 < coverImage.getWidth() && py + 1 < coverImage.getHeight())
                {
                    const juce::Image::BitmapData d (coverImage, px, py, 2, 2, juce::Image::BitmapData::readOnly);
                    const auto v = value (d, 0, 0);
                    // Small steps in brightness mean a smooth spot: 0.50 beside 0.55 and above
                    // 0.48 adds up to 0.07 and is free; 0.60 and 0.45 add up to 0.15 and are not.
                    free = std::abs (v - value (d, 1, 0)) + std::abs (v - value (d, 0, 1)) < 0.12f;
                }
            }
            if (free)
                anchors.add ({ left + cw / 2 + c * cw, ch / 2 + r * ch + 24 });
        }

    // Measured against the smaller tile, so a small one cannot vanish under a big one. For a
    // smaller tile of 100 x 60, an overlap of 50 x 40 is a third and passes, while 50 x 50 is 0.42
    // and does not. The rotation is left out of the reckoning.
    auto tooMuchOverlap = [this] (juce::Rectangle<int> tile)
    {
        for (const auto& placed : imageLayouts)
        {
            const auto i = tile.getIntersection (placed.bounds);
            if (i.getWidth() > 0 && i.getHeight() > 0)
            {
                const auto smaller = (double) juce::jmin (tile.getWidth() * tile.getHeight(), placed.bounds.getWidth() * placed.bounds.getHeight());
                if ((double) i.getWidth() * i.getHeight() / juce::jmax (1.0, smaller) > 0.35)
                    return true;
            }
        }
        return false;
    };

    for (const auto& image : images)
    {
        const auto a = aspectOf (image);
        const auto r1 = juce::jmin (random.nextFloat(), 0.9999999f);
        const auto r2 = juce::jmin (random.nextFloat(), 0.9999999f);
        // Between 22 and 40 percent of the height: 55 to 100 pixels when A is 252. The width
        // follows from the picture's own shape.
        int h = (int) ((0.22f + 0.18f * r1) * (float) A);
        int w = (int) (a * (float) h);
        // A panorama wider than the collage area is made to fit it rather than stick out.
        if (w > B)
        {
            // With B = 502, a picture eight times as wide as high would be 640 wide at a height of
            // 80; it becomes 502 x 62.
            w = B;
            h = juce::jmax (1, (int) ((float) B / a));
        }
        // Spreads the tilt evenly from -7 to just under 7.
        const auto rotation = (r2 - 0.5f) * 14.0f;

        std::optional<juce::Rectangle<int>> spot;
        // Up to 60 tries around the smooth spots, where a tile must also lie wholly inside the
        // area. After that come 40 tries at random places that ignore the cover.
        if (! anchors.isEmpty())
            for (int t = 0; t < 60 && ! spot; ++t)
            {
                const auto anchor = anchors[random.nextInt (anchors.size())];
                const juce::Rectangle<int> tile (anchor.x - w / 2, anchor.y - h / 2, w, h);
                if (tile.getX() >= left && tile.getY() >= top && tile.getRight() <= right && tile.getBottom() <= bottom && ! tooMuchOverlap (tile))
                    spot = tile;
            }
        for (int t = 0; t < 40 && ! spot; ++t)
        {
            // The range ends where the tile would touch the right edge. A tile as wide as the area
            // leaves a range of 0, which is raised to 1 and puts it at the left edge.
            const int x = left + random.nextInt (juce::jmax (1, B - w));
            const int y = top + random.nextInt (juce::jmax (1, A - h));
            const juce::Rectangle<int> tile (x, y, w, h);
            if (! tooMuchOverlap (tile))
                spot = tile;
        }
        // No room left that keeps the overlap bound: the picture stays out of the collage.
        if (! spot)
            continue;
        // Later tiles are painted over earlier ones, and pointer hits are searched from the end
        // for that reason. The last field stays empty here; the worker fills it in its own copy.
        imageLayouts.add ({ image, *spot, rotation, {} });
    }
}

void AllMusicAlbumDetailBanner::rebuildDescriptionLines()
{
    scrollContent.lines.clear();
    scrollContent.trackLines.clear();
    const int W = getWidth();
    int wrap = descriptionViewport.getWidth() - 8;
    // Before the viewport has a size, the column is worked out by the rule of textColumnWidth():
    // 698 less the margins of 48 is its limit of 650.
    if (descriptionViewport.getWidth() <= 0)
        wrap = W >= 698 ? 450 : juce::jmax ((W - 48) / 2, 200);
    // Lines are measured in detailsFont but drawn in the content's lineFont. Both are the same
    // caption font at 12, and they have to stay alike or the wrapped lines will no longer fit.
    const auto limit = (float) juce::jmax (wrap, 10);

    if (description.isNotEmpty())
    {
        juce::StringArray words;
        words.addTokens (description, " ", "");
        // Each word measured once: a line's width is its words' and spaces' widths added up.
        const auto space = detailsFont.getStringWidthFloat (" ");
        juce::String line;
        float lineWidth = 0.0f;
        for (const auto& word : words)
        {
            const auto width = detailsFont.getStringWidthFloat (word);
            const auto candidate = line.isEmpty() ? width : lineWidth + space + width;
            // Fills each line with as many words as fit. A word wider than the limit starts a line
            // of its own and is shortened with dots when painted.
            if (candidate <= limit)
            {
                line = line.isEmpty() ? word : line + " " + word;
                lineWidth = candidate;
                continue;
            }
            if (line.isNotEmpty())
                scrollContent.lines.add (line);
            line = word;
            lineWidth = width;
        }
        if (line.isNotEmpty())
            scrollContent.lines.add (line);
    }

    if (releaseReady && ! media.empty())
        for (const auto& medium : media)
        {
            // Headings such as "Disc 2" appear only when there is more than one medium.
            if (media.size() >= 2)
                scrollContent.trackLines.add ({ (medium.title.isNotEmpty() ? medium.title : TRANS ("Disc")) + " " + juce::String (medium.position), true });
            for (const auto& t : medium.tracks)
            {
                auto text = t.position + ". " + t.title;
                // 215000 ms gives 3 minutes and 215 % 60 = 35 seconds, shown as 3:35. A length of
                // 0 is not shown.
                if (t.durationMs > 0)
                    text << "  " << juce::String::formatted ("%d:%02d", t.durationMs / 60000, (t.durationMs / 1000) % 60);
                scrollContent.trackLines.add ({ text, false });
            }
        }

    // The position is read back and kept, so a late answer does not send the text to the top while
    // someone is reading. The height is at least the viewport's.
    scrollContent.setBounds (scrollContent.getX(), scrollContent.getY(), juce::jmax (descriptionViewport.getWidth(), 10),
                             juce::jmax (descriptionViewport.getHeight(), scrollContent.getContentHeight()));
    scrollContent.repaint();
}

juce::StringArray AllMusicAlbumDetailBanner::getTrackLines() const
{
    juce::StringArray out;
    // Headings are marked with "# " to tell them from tracks in the plain list.
    for (const auto& t : scrollContent.trackLines)
        out.add ((t.isHeader ? "# " : "") + t.text);
    return out;
}

void AllMusicAlbumDetailBanner::resized()
{
    const int W = getWidth(), H = getHeight();
    // From below the text lines to 24 above the bottom edge: a height of 300 leaves 120. At 180 or
    // less nothing would remain, and the viewport gets height 0 instead of a negative one.
    descriptionViewport.setBounds (24, 156, textColumnWidth (W), H - 48 > 132 ? H - 180 : 0);
    rebuildDescriptionLines();
    // The old tiles were placed for the old size, so they get new random places.
    if (! imageLayouts.isEmpty())
        computeCollageLayout (validArtistImages());
    requestPicture();
}

//==================================================================================================
// Cover and animations

void AllMusicAlbumDetailBanner::setImmediateCover (const juce::Image& cover)
{
    using namespace albumbanner_detail;
    if (! cover.isValid())
        return;
    localCover = cover;
    tintColour = leftColumnMean (cover, Theme::Colours::detailBannerBackground);
    // A picture that is already there keeps its place as cover. The local one then just sets the
    // tint and waits as the fallback for finalizeImageLayout().
    if (releaseImages.isEmpty() && artistImages.isEmpty() && ! coverImage.isValid())
        coverImage = cover;
    requestPicture();
    repaint();
}

void AllMusicAlbumDetailBanner::tryStartEntranceAnimation()
{
    // Starts once for each time entrancePending is set, and only when there is a cover, a tile or
    // an album name to bring in.
    if (! entrancePending || entranceRunning || ! (coverImage.isValid() || ! imageLayouts.isEmpty() || albumName.isNotEmpty()))
        return;
    entrancePending = false;
    entranceRunning = true;
    entranceProgress = 0.0f;
    juce::Component::SafePointer<AllMusicAlbumDetailBanner> safe (this);
    entranceAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (900.0)
                           .withEasing (korvo::anim::Easings::createEaseOut())
                           .withValueChangedCallback ([safe] (float v)
                           {
                               if (safe != nullptr)
                               {
                                   safe->entranceProgress = v;
                                   safe->repaint();
                               }
                           })
                           .withOnCompleteCallback ([safe]
                           {
                               if (safe == nullptr)
                                   return;
                               safe->entranceProgress = 1.0f;
                               safe->entranceRunning = false;
                               safe->repaint();
                           })
                           .build();
    animatorUpdater.addAnimator (*entranceAnimator);
    entranceAnimator->start();
}

void AllMusicAlbumDetailBanner::replayEntrance()
{
    if (entranceRunning)
    {
        entranceProgress = 0.0f;
        repaint();
        return;
    }
    // The flag was cleared by the last start, so it is set again. If there is nothing to show yet,
    // it stays set for the next call from finalizeImageLayout().
    entrancePending = true;
    tryStartEntranceAnimation();
}

void AllMusicAlbumDetailBanner::animateImageFadeIn()
{
    imageFading = true;
    imageFadeAlpha = 0.0f;
    juce::Component::SafePointer<AllMusicAlbumDetailBanner> safe (this);
    fadeAnimator = korvo::anim::ValueAnimatorBuilder()
                       .withDurationMs (600.0)
                       .withEasing (korvo::anim::Easings::createEaseOut())
                       .withValueChangedCallback ([safe] (float v)
                       {
                           if (safe != nullptr)
                           {
                               safe->imageFadeAlpha = v;
                               safe->repaint();
                           }
                       })
                       .withOnCompleteCallback ([safe]
                       {
                           if (safe == nullptr)
                               return;
                           // An opacity of exactly 1 lets paint() go over to the merged image
                           // instead of blending the layers in each frame.
                           safe->imageFadeAlpha = 1.0f;
                           safe->imageFadeQueued = false;
                           safe->imageFading = false;
                           safe->repaint();
                       })
                       .build();
    animatorUpdater.addAnimator (*fadeAnimator);
    fadeAnimator->start();
}

//==================================================================================================
// Painting

juce::String AllMusicAlbumDetailBanner::getFactsLine() const
{
    using namespace albumbanner_detail;
    juce::String line;
    if (releaseReady && releaseTypes.isNotEmpty())
        line = releaseTypes;
    // The release's date is preferred; the year given by the page stands in until there is one.
    appendItem (line, releaseReady && releaseDate.isNotEmpty() ? releaseDate : albumYear);
    int n = trackCount;
    if (releaseReady && ! media.empty())
    {
        int sum = 0;
        for (const auto& m : media)
            sum += (int) m.tracks.size();
        // Discs of 10 and 9 tracks give 19, whatever count the page gave. A release that lists no
        // tracks falls back to that count.
        n = sum > 0 ? sum : trackCount;
    }
    if (n >= 1)
        appendItem (line, StringUtil::formatTrackCount (n));
    if (releaseReady)
    {
        appendItem (line, releaseCountry);
        // "Official" is the ordinary case and not worth a place in the line.
        if (releaseStatus != "Official")
            appendItem (line, releaseStatus);
    }
    return line;
}

juce::String AllMusicAlbumDetailBanner::getDetailsLine() const
{
    using namespace albumbanner_detail;
    juce::String line;
    if (releaseReady)
        appendItem (line, releaseTags);
    appendItem (line, albumStyle);
    appendItem (line, albumGenre);
    // One label only, the release's before the album's.
    appendItem (line, releaseReady && releaseLabel.isNotEmpty() ? releaseLabel : albumLabel);
    if (releaseReady)
    {
        appendItem (line, catalogNumber);
        if (ratingText.isNotEmpty())
            appendItem (line, kStar + " " + ratingText);
    }
    appendItem (line, albumMood);
    appendItem (line, albumTheme);
    return line;
}

juce::String AllMusicAlbumDetailBanner::getAlbumField (const juce::String& name) const
{
    if (name == "album") return albumName;
    if (name == "artist") return artistName;
    if (name == "description") return description;
    if (name == "style") return albumStyle;
    if (name == "genre") return albumGenre;
    if (name == "label") return albumLabel;
    if (name == "mood") return albumMood;
    if (name == "theme") return albumTheme;
    return {};
}

void AllMusicAlbumDetailBanner::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const auto bounds = getLocalBounds().toFloat();
    const int w = textColumnWidth (W);
    // Each layer is painted once at full strength on the worker and drawn at its opacity: a frame
    // of the entrance or the fade blends a few images instead of filling gradients through a path
    // clip. A picture of the same cover at another size is drawn until the new one lands; one of
    // another cover is not drawn at all.
    const auto* p = picture.get();
    const bool current = pictureReady();
    // JUCE images are equal when they share the same pixels, so this asks whether the picture was
    // made from this very cover. requestPicture() copied the handle, not the pixels, and so keeps
    // them equal.
    if (p != nullptr && p->cover == coverImage)
    {
        // At rest one merged image is drawn instead of the separate layers. Without a cover there
        // is nothing to fade, so the fade is not waited for.
        if (entranceProgress >= 1.0f && (imageFadeAlpha >= 1.0f || ! p->cover.isValid()))
            BannerImages::drawLayer (g, p->resting, 1.0f);
        else if (p->cover.isValid())
            layerStack.draw (g, { { &p->background, entranceProgress * imageFadeAlpha }, { &p->shade, 0.55f * entranceProgress },
                                  { &p->tintLayer, entranceProgress } });
        else
            layerStack.draw (g, { { &p->plain, 1.0f }, { &p->tintLayer, entranceProgress } });
    }
    else if (! coverImage.isValid())
    {
        g.setGradientFill (juce::ColourGradient (Theme::Colours::detailBannerGradientStart, 0.0f, 0.0f, Theme::Colours::detailBannerGradientEnd,
                                                 0.0f, bounds.getHeight(), false));
        g.fillRoundedRectangle (bounds, 12.0f);
    }
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x26));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 12.0f, 1.0f);

    // Tiles are drawn from a current picture only, because their places belong to the size it was
    // made for.
    const int n = current ? p->cells.size() : 0;
    for (int i = 0; i < n; ++i)
    {
        const auto& cell = p->cells.getReference (i);
        if (! cell.image.isValid())
            continue;
        // The tiles start 80 apart and take 500 each on a scale stretched over the entrance. With
        // 5 tiles the scale is 820: the first is done at a progress of 500 / 820 = 0.61, the last
        // starts at 320 / 820 = 0.39 and ends at 1.
        const auto t = juce::jlimit (0.0f, 1.0f, ((float) ((n - 1) * 80 + 500) * entranceProgress - 80.0f * (float) i) / 500.0f);
        const auto a = t * imageFadeAlpha;
        if (a > 0.0f)
            BannerImages::drawCachedCell (g, cell.tiles, cell.thumb.isValid() ? cell.thumb : cell.image, cell.bounds, a * cell.rotation,
                                          0.3f + 0.7f * a, a, a >= 1.0f);
    }

    const auto white = Theme::Colours::white;
    if (albumName.isEmpty())
    {
        g.setColour (Theme::Colours::textSecondary);
        g.setFont (messageFont);
        g.drawText (TRANS ("NoAlbumInfo"), juce::Rectangle<int> (24, 24, juce::jmax (W - 48, 0), juce::jmax (H - 48, 0)),
                    juce::Justification::centred, true);
        return;
    }
    // The text is clear up to a progress of 0.22, half visible at 0.545 and full at 0.87.
    const auto h = juce::jlimit (0.0f, 1.0f, (entranceProgress - 0.22f) / 0.65f);
    if (h <= 0.0f)
        return; // the lines show from a fifth of the entrance on
    g.setColour (white.withAlpha (h));
    g.setFont (titleFont);
    g.drawText (albumName, juce::Rectangle<int> (24, 24, w, 44), juce::Justification::centredLeft, true);
    g.setColour (white.withAlpha (0.85f * h));
    g.setFont (artistFont);
    g.drawText (artistName.isNotEmpty() ? artistName : TRANS ("Unknown Artist"), juce::Rectangle<int> (24, 74, w, 24),
                juce::Justification::centredLeft, true);

    // Without a facts line the details move up into its place. With one they start at 128 and end
    // at 146, above the viewport at 156.
    int detailsY = 108;
    const auto facts = getFactsLine();
    if (facts.isNotEmpty())
    {
        g.setColour (white.withAlpha (0.75f * h));
        g.setFont (factsFont);
        g.drawText (facts, juce::Rectangle<int> (24, 104, w, 20), juce::Justification::centredLeft, true);
        detailsY = 128;
    }
    const auto details = getDetailsLine();
    if (details.isNotEmpty())
    {
        g.setColour (white.withAlpha (0.8f * h));
        g.setFont (detailsFont);
        g.drawText (details, juce::Rectangle<int> (24, detailsY, w, 18), juce::Justification::centredLeft, true);
    }
}

int AllMusicAlbumDetailBanner::ScrollContentComponent::getContentHeight() const
{
    // Has to follow the same steps as paint() below: lines first, then the gap, then the tracks.
    // Otherwise the last tracks could not be scrolled to.
    return lines.size() * lineHeight + (trackLines.isEmpty() ? 0 : trackGap + trackLines.size() * trackLineHeight);
}

void AllMusicAlbumDetailBanner::ScrollContentComponent::paint (juce::Graphics& g)
{
    const int n = lines.size(), width = getWidth();
    const auto white = Theme::Colours::white;
    if (n >= 1)
    {
        g.setColour (white.withAlpha ((juce::uint8) 0xB2));
        g.setFont (lineFont);
        for (int i = 0; i < n; ++i)
            g.drawText (lines[i], 0, i * lineHeight, width, lineHeight, juce::Justification::centredLeft, true);
    }
    if (trackLines.isEmpty())
        return;
    g.setFont (trackFont);
    for (int j = 0; j < trackLines.size(); ++j)
    {
        const auto& line = trackLines.getReference (j);
        g.setColour (white.withAlpha ((juce::uint8) (line.isHeader ? 0x99 : 0x8C)));
        // The offset counts the description lines above, so the tracks move down with a longer
        // text.
        g.drawText (line.text, 0, trackGap + n * lineHeight + j * trackLineHeight, width, trackLineHeight, juce::Justification::centredLeft, true);
    }
}

//==================================================================================================
// Pointer

int AllMusicAlbumDetailBanner::cellAt (juce::Point<int> p) const
{
    // From the last tile to the first, as the last one painted lies on top. The test uses the
    // bounds without the tilt.
    for (int i = imageLayouts.size(); --i >= 0;)
        if (imageLayouts.getReference (i).bounds.contains (p))
            return i;
    return -1;
}

bool AllMusicAlbumDetailBanner::inTextColumn (juce::Point<int> p) const
{
    // Below a height of 48 the bottom is set to 24, the same as the top, so no point lies in the
    // column.
    const int bottom = getHeight() < 48 ? 24 : getHeight() - 24;
    return p.x >= 24 && p.y >= 24 && p.x < 24 + textColumnWidth (getWidth()) && p.y < bottom;
}

void AllMusicAlbumDetailBanner::mouseMove (const juce::MouseEvent& e)
{
    // The event may come from a child component, so its position is converted to the banner's own
    // coordinates first.
    const auto p = e.getEventRelativeTo (this).getPosition();
    if (descriptionViewport.getBounds().contains (p))
    {
        if (! descriptionViewport.isVerticalScrollBarShown())
            descriptionViewport.setScrollBarsShown (true, false, false, false);
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }
    if (descriptionViewport.isVerticalScrollBarShown())
        descriptionViewport.setScrollBarsShown (false, false, true, false);
    // The hand appears where mouseDown() opens something: on a tile, or on the bare cover outside
    // the text column.
    const bool hand = cellAt (p) >= 0 || (! inTextColumn (p) && coverImage.isValid());
    setMouseCursor (hand ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void AllMusicAlbumDetailBanner::mouseExit (const juce::MouseEvent&)
{
    if (descriptionViewport.isVerticalScrollBarShown() || descriptionViewport.isHorizontalScrollBarShown())
        descriptionViewport.setScrollBarsShown (false, false, true, false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void AllMusicAlbumDetailBanner::mouseDown (const juce::MouseEvent& e)
{
    // Clicks that come from a child, such as the scrolling text, do not open pictures.
    if (e.eventComponent != this)
        return;
    const auto p = e.getPosition();
    juce::Array<juce::Image> cells;
    for (const auto& c : imageLayouts)
        if (c.image.isValid())
            cells.add (c.image);

    for (int i = imageLayouts.size(); --i >= 0;)
    {
        const auto& cell = imageLayouts.getReference (i);
        if (! cell.bounds.contains (p) || ! cell.image.isValid())
            continue;
        // The lightbox list leaves out invalid pictures, so a tile's index in imageLayouts may not
        // be its index there. The start is found by the picture itself.
        int start = 0;
        for (int k = 0; k < cells.size(); ++k)
            if (cells.getReference (k) == cell.image)
            {
                start = k;
                break;
            }
        ImageLightbox::show (getTopLevelComponent(), cells, start, {});
        return;
    }
    if (inTextColumn (p) || ! coverImage.isValid())
        return;
    // A click on the background opens the cover first, with the collage pictures after it.
    cells.insert (0, coverImage);
    ImageLightbox::show (getTopLevelComponent(), cells, 0, {});
}
