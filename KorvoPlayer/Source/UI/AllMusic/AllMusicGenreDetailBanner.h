#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Compat/CachedShadow.h"
#include "UI/AllMusic/AllMusicItems.h"
#include "UI/AllMusic/BannerImages.h"
#include "Utils/DelayedCall.h"

// The Genres tab's banner: the library's largest genres (at most ten) as bubbles sized by the
// logarithm of their track counts, each showing the cover of one of its tracks, and a column of
// the six largest genres. A click on a bubble plays its track. Message thread only.
class AllMusicGenreDetailBanner : public juce::Component
{
public:
    AllMusicGenreDetailBanner();
    ~AllMusicGenreDetailBanner() override;

    std::function<void (const MusicFile&, const juce::String& genreName)> onBubbleClicked;
    // A track's cover from the caches (size class 1: 200 px); null while none is cached.
    std::function<juce::Image (const MusicFile&, int sizeClass)> coverLoader;

    // A bubble's hover glow and inner shadow in their colours, and where they go.
    struct HoverPictures
    {
        juce::Image glow, inner;
        juce::Point<int> glowOrigin, innerOrigin;
    };

    struct Bubble
    {
        float x = 0.0f, y = 0.0f, radius = 0.0f;
        juce::Colour colour;
        juce::String genreName;
        int trackCount = 0;
        MusicFile track;
        bool hasTrack = false;
        juce::Image cover;
        std::shared_ptr<std::vector<CachedShadow>> dropShadow;
        std::vector<juce::Colour> dropColours;
        std::shared_ptr<CachedShadow> innerShadow;
        juce::Image resting; // painted once at rest and unhovered, drawn unscaled
        juce::Point<int> restingOrigin;
        juce::Image restingCover; // held: a new cover can never take a freed one's address
        juce::Image requestedCover; // the cover of the picture asked of the worker, while pictureRequested
        bool pictureRequested = false;
        // The hover pictures at opacity glowAlpha while hovered: a frame draws two images instead
        // of four masks in a colour. `prepared` holds them at full strength from the worker.
        HoverPictures glow, prepared;
        float glowAlpha = -1.0f;
        juce::Point<float> centre() const { return { x + radius, y + radius }; }
    };

    void setGenreInfo (const juce::String& name, const juce::String& key, int trackCount, juce::Colour colour);
    void rebuildBubbles();
    void retryMissingCovers();
    void animateEntrance();

    // Every genre of the library; the owner assigns it before rebuildBubbles().
    juce::Array<AllMusicGenreItem> genres;
    // The background picture (the assets' genre banner); may be null.
    juce::Image bannerImage;

    // Tests: a fixed seed for every later layout, and for the choice of tracks.
    void setLayoutSeedForTesting (juce::int64 seed) { layoutSeed = seed; }
    void setTrackSeedForTesting (juce::int64 seed) { random.setSeed (seed); }
    // Tests: the entrance stopped at a progress, and its bubbles painted afresh in place each
    // frame instead of from their resting pictures (the look those pictures stand for).
    void setEntranceProgressForTesting (float p) { entranceProgress = p; }
    void setBubblesPaintedInPlaceForTesting (bool inPlace) { bubblesInPlace = inPlace; }

    const juce::Array<Bubble>& getBubbles() const noexcept { return bubbles; }
    int getHoveredIndex() const noexcept { return hoveredIndex; }
    float getEntranceProgress() const noexcept { return entranceProgress; }
    float getHoverProgress() const noexcept { return hoverProgress; }
    int getCoverRetryCount() const noexcept { return coverRetryCount; }
    bool isCoverRetryWaiting() const noexcept { return coverRetry.isWaiting(); }
    juce::Colour getGenreColour() const noexcept { return genreColour; }
    int hitTestBubble (juce::Point<int> p) const;
    // Every bubble's hover pictures have come from the worker (tests and benches wait on it).
    bool hoverPicturesReady() const;
    // Every bubble's resting picture (from the worker) and the column's (a later turn) are made.
    bool restingPicturesReady() const;
    // Whether the worker's background layers for the banner as it is have landed.
    bool backgroundLayersReady() const;
    // How many times the background layers were made on the message thread, and elsewhere.
    int getBackgroundLayersMade (bool onMessageThread) const noexcept
    {
        return onMessageThread ? layerBuilds->onMessageThread.load() : layerBuilds->elsewhere.load();
    }

    void paint (juce::Graphics&) override;
    void resized() override;
    // Its pictures are made and kept only while wanted, which follows its visibility: a page
    // keeps the pictures of the banner it shows, not of those it hides. Wanted when made.
    void setPicturesWanted (bool wanted);
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void pickTrack (Bubble& bubble, const AllMusicGenreItem& genre);
    void paintBubble (juce::Graphics&, int index, float bottom);
    // The bubble as it stands at entrance progress P (1: at rest).
    void paintBubbleShape (juce::Graphics&, int index, float bottom, float P);
    // Asks the worker for the resting pictures that are missing or show an older cover; a frame
    // before they land paints the bubble's stand-in.
    void requestRestingPictures();
    void paintStandIn (juce::Graphics&, int index, float lowest);
    void requestColumn();
    // The left column's width, and whether its pictures are made for the banner's size.
    int columnWidth() const { return juce::jmin (getWidth() / 3, 300); }
    bool columnMade() const { return columnText.getWidth() == columnWidth() && columnText.getHeight() == juce::jmax (1, getHeight()); }
    // The pixels a hovered bubble and its glow can cover.
    juce::Rectangle<int> bubbleArea (int index) const;
    // The pixels bubble `index` can cover in this frame, and whether they reach a rounded corner.
    juce::Rectangle<int> bubbleReach (int index, float lowest) const;
    bool reachesCorner (juce::Rectangle<int> area) const;
    void cacheBackground();
    // Starts making the background layers for the current size, picture and colour on a worker,
    // ahead of the frame that needs them (made on the message thread when they are not ready).
    void requestBackground();
    struct BackgroundLayers;
    struct LayerBuilds
    {
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
    };
    void paintColumn (int width, int height);
    // Makes the hovered bubble's glow pictures ready for opacity alpha; answers the opacity to draw them at.
    float prepareHoverShadows (Bubble&, float alpha);
    void startHoverPictures();
    class HoverPicturesJob;

    juce::String genreName, genreKey;
    int trackCount = 0;
    juce::Colour genreColour { 0xFF555555u };
    juce::Random random;
    juce::Array<Bubble> bubbles;
    int hoveredIndex = -1;
    bool bubblesFresh = false;
    int coverRetryCount = 0;
    float entranceProgress = 1.0f, hoverProgress = 0.0f;
    std::optional<juce::int64> layoutSeed;

    // The scaled picture (or gradient), and the vignette, rendered once per size.
    juce::Image backgroundCache, vignetteCache, veilCache;
    juce::Image backgroundSource; // held, so a new picture never matches a freed one
    bool backgroundFresh = false, bubblesInPlace = false;
    bool backgroundStandIn = false; // the last frame painted the gradient: the layers had not landed
    std::shared_ptr<LayerBuilds> layerBuilds = std::make_shared<LayerBuilds>();
    juce::Colour backgroundColour;
    BannerImages::LayerStack backgroundStack;
    // The left column's shade and text at full strength, for the current genres and size.
    juce::Image columnShade, columnText;
    BannerImages::LayerStack columnStack;

    korvo::anim::VBlankAnimatorUpdater entranceUpdater { this }, hoverUpdater { this };
    std::unique_ptr<korvo::anim::Animator> entranceAnimator, hoverAnimator;
    int layoutGeneration = 0;
    std::unique_ptr<juce::ThreadPool> hoverPool;
    BannerImages::LayerWorker layerWorker, pictureWorker;
    bool columnPending = false;
    BannerImages::PicturesWanted picturesWanted;
    std::shared_ptr<BackgroundLayers> requestedBackground, madeBackground;
    // Last, so a retry still waiting stops before anything it reads goes.
    DelayedCall coverRetry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AllMusicGenreDetailBanner)
};
