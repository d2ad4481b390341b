#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/BannerImages.h"
#include "UI/AllMusic/BannerMetadataSource.h"

// The banner over an album's track list: title, artist, a facts line and a details line, a
// scrolling column of the description and the release's track list, the cover (or the widest
// downloaded picture) as background and a collage of the artist's pictures, which opens the
// image lightbox. It fills itself from the online services; every answer carries the request
// it belongs to and is dropped when the album (or, for artist pictures, the artist) has moved on.
// Its pictures (background, shade, tint, collage tiles) are made on a worker from copies and
// land on the message thread only while they are still the newest asked for; until then a frame
// draws what it has without scaling or blurring anything. Message thread only.
class AllMusicAlbumDetailBanner : public juce::Component
{
public:
    explicit AllMusicAlbumDetailBanner (std::unique_ptr<BannerMetadataSource> source = {});
    ~AllMusicAlbumDetailBanner() override;

    using ImageLayout = BannerImages::CollageCell;

    void setAlbumInfo (const juce::String& album, const juce::String& artist, const juce::String& year, int trackCount);
    void setImmediateCover (const juce::Image& cover);
    void applyAlbumInfo (const juce::Array<AudioDbClient::AlbumInfo>& albums);
    void tryStartEntranceAnimation();
    // The page's replay on every showing: restart a running entrance, else ask for one.
    void replayEntrance();

    // Text column width for a banner width.
    static int textColumnWidth (int bannerWidth);

    void paint (juce::Graphics&) override;
    void resized() override;
    // Its pictures are made and kept only while wanted, which follows its visibility: a page
    // keeps the pictures of the banner it shows, not of those it hides. Wanted when made.
    void setPicturesWanted (bool wanted);
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // State, for the page, tests and benches.
    bool entrancePending = false, entranceRunning = false;
    float entranceProgress = 1.0f;
    const juce::String& getRequestKey() const noexcept { return requestKey; }
    const juce::String& getDescription() const noexcept { return description; }
    const juce::StringArray& getDescriptionLines() const noexcept { return scrollContent.lines; }
    juce::StringArray getTrackLines() const;
    const juce::Array<ImageLayout>& getCollage() const noexcept { return imageLayouts; }
    const juce::Array<juce::Image>& getReleaseImages() const noexcept { return releaseImages; }
    const juce::Array<juce::Image>& getArtistImages() const noexcept { return artistImages; }
    const juce::Image& getCoverImage() const noexcept { return coverImage; }
    // The blurred background of the picture shown; invalid while none is, or for a sharp one.
    juce::Image getBlurredBackground() const;
    juce::Colour getTintColour() const noexcept { return tintColour; }
    int getPendingDownloads() const noexcept { return pendingDownloads; }
    int getNumLayoutsFinalized() const noexcept { return layoutsFinalized; }
    bool hasReleaseInfo() const noexcept { return releaseReady; }
    juce::String getFactsLine() const;
    juce::String getDetailsLine() const;
    juce::String getAlbumField (const juce::String& name) const;
    float getImageFadeAlpha() const noexcept { return imageFadeAlpha; }
    juce::Viewport& getDescriptionViewport() noexcept { return descriptionViewport; }
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }
    // Places the tiles (their pictures are made with the next picture asked for).
    void computeCollageLayout (const juce::Array<juce::Image>& images);
    // The worker's picture for the current cover, tint, collage and size has landed.
    bool pictureReady() const noexcept;
    // Pictures the worker finished (counted there), and those installed or dropped as stale on arrival.
    int getPicturesMade() const noexcept { return picturesMade.load(); }
    int getPicturesInstalled() const noexcept { return picturesInstalled; }
    int getPicturesDropped() const noexcept { return picturesDropped; }

private:
    class ScrollContentComponent : public juce::Component
    {
    public:
        struct TrackLine
        {
            juce::String text;
            bool isHeader = false;
        };
        void paint (juce::Graphics&) override;
        int getContentHeight() const;

        juce::StringArray lines;
        juce::Array<TrackLine> trackLines;
        int lineHeight = 18, trackLineHeight = 16, trackGap = 12;
        juce::Font lineFont, trackFont;
    };

    void startImageSearch();
    void startAlbumSearch();
    void startMetadataQuery();
    void downloadAndAddImage (const juce::String& url, bool release, const juce::String& key);
    void finalizeImageLayout();
    // Asks the worker for the picture of the current state; older requests are dropped.
    void requestPicture();
    void rebuildDescriptionLines();
    void animateImageFadeIn();
    void applyRelease (const UnifiedReleaseInfo& info);
    void onAlbumsArrived (const juce::String& key, const juce::Array<AudioDbClient::AlbumInfo>& albums);
    struct Picture;
    class PictureJob;
    void installPicture (std::shared_ptr<Picture> made);
    int cellAt (juce::Point<int> p) const;
    bool inTextColumn (juce::Point<int> p) const;
    juce::Array<juce::Image> validArtistImages() const;
    // The widest valid picture (the first of equals); invalid when there is none.
    static juce::Image widestPicture (const juce::Array<juce::Image>& pictures);

    std::unique_ptr<BannerMetadataSource> online;

    juce::String albumName, artistName, albumYear, requestKey, artistId, imagesArtistName;
    int trackCount = 0;
    juce::Image coverImage, localCover;
    juce::Array<ImageLayout> imageLayouts;
    juce::Colour tintColour;
    juce::Array<juce::Image> releaseImages, artistImages;
    juce::StringArray requestedImageUrls, requestedReleaseUrls; // the artist's and this album's
    int pendingDownloads = 0;
    // Advanced at every artist change: downloads of an older artist neither land nor count.
    int downloadEpoch = 0;
    int layoutsFinalized = 0;
    juce::Random random;

    juce::String description, albumStyle, albumGenre, albumLabel, albumMood, albumTheme;
    juce::String releaseTypes, releaseDate, releaseCountry, releaseLabel, catalogNumber, barcode, releaseStatus, releaseTags,
        ratingText, frontCoverUrl, backCoverUrl;
    std::vector<AggMedium> media;
    std::vector<AggUrlRelation> urlRelations;
    bool releaseReady = false;

    float imageFadeAlpha = 1.0f;
    bool imageFadeQueued = false, imageFading = false;
    // A new collage fades in once its picture has landed.
    bool fadeWhenPictureLands = false;

    // The last picture that landed, and the newest asked for.
    std::shared_ptr<const Picture> picture;
    int pictureGeneration = 0;
    BannerImages::PicturesWanted picturesWanted;
    std::atomic<int> picturesMade { 0 };
    int picturesInstalled = 0, picturesDropped = 0;
    std::unique_ptr<juce::ThreadPool> picturePool;
    BannerImages::LayerStack layerStack;

    ScrollContentComponent scrollContent;
    juce::Viewport descriptionViewport;
    BannerImages::NestedPointerForwarder childPointer { *this };
    juce::Font titleFont, artistFont, factsFont, detailsFont, messageFont;

    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> entranceAnimator, fadeAnimator;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AllMusicAlbumDetailBanner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AllMusicAlbumDetailBanner)
};
