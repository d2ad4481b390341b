#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/BannerImages.h"
#include "UI/AllMusic/BannerMetadataSource.h"

// The banner over an artist's track list: what TheAudioDB knows of one artist (or of each name
// of a shared credit, with arrows between them): name, tags, mood and figures lines, the
// biography in a scrolling box and a collage of the artist's pictures, laid out the same way
// for the same artist at the same size. Message thread only; answers for an older look-up or
// an earlier artist's pictures are dropped.
class AllMusicArtistDetailBanner : public juce::Component
{
public:
    explicit AllMusicArtistDetailBanner (std::unique_ptr<BannerMetadataSource> source = {});
    ~AllMusicArtistDetailBanner() override;

    using ImageLayout = BannerImages::CollageCell;

    void searchAndShowArtists (const juce::StringArray& names);
    void searchAndShowArtist (const juce::String& name);
    void setArtistInfo (const juce::Array<AudioDbClient::ArtistInfo>& infos);
    void switchToArtist (int index);
    void tryStartEntranceAnimation();
    // The page's replay on every showing: restart a running entrance, else ask for one.
    void replayEntrance();

    static int textColumnWidthFor (int bannerWidth) { return bannerWidth - 48 >= 580 ? 380 : 200; }

    void paint (juce::Graphics&) override;
    void resized() override;
    // Its pictures are made and kept only while wanted, which follows its visibility: a page
    // keeps the pictures of the banner it shows, not of those it hides. Wanted when made.
    void setPicturesWanted (bool wanted);
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    bool entrancePending = false, entranceRunning = false;
    float entranceProgress = 1.0f;
    // Whether the worker's layers (plain, collage, shade) for the current size have landed.
    bool layersReady() const;

    // State, for tests and benches.
    const juce::Array<AudioDbClient::ArtistInfo>& getArtists() const noexcept { return artists; }
    int getCurrentArtistIndex() const noexcept { return currentArtistIndex; }
    const juce::Array<ImageLayout>& getCollage() const noexcept { return imageLayouts; }
    const juce::Array<juce::Image>& getImages() const noexcept { return images; }
    int getPendingDownloads() const noexcept { return pendingDownloads; }
    int getHoveredIndex() const noexcept { return hoveredIndex; }
    float getHoverScale() const noexcept { return hoverScale; }
    bool isSwitching() const noexcept { return switching; }
    const juce::StringArray& getBioLines() const noexcept { return bioContent.lines; }
    juce::Viewport& getBioViewport() noexcept { return bioViewport; }
    juce::Button& getPrevButton() noexcept { return *prevButton; }
    juce::Button& getNextButton() noexcept { return *nextButton; }
    juce::String getTextLine (int which) const; // 0 tags, 1 mood, 2 figures, of the shown artist
    const juce::String& getSearchKey() const noexcept { return searchKey; } // the names of the look-up out, joined by '|'

private:
    class BioContentComponent : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
        juce::StringArray lines;
        int lineHeight = 18;
        juce::Font font;
    };

    class NavButton : public juce::Button
    {
    public:
        explicit NavButton (const juce::String& text) : juce::Button (text) { setButtonText (text); }
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    void startImageDownloads();
    void animateImageFadeIn();
    void computeLayout();
    void rebuildBioContent();
    void startHoverAnimation (float targetScale);
    void entranceStep();
    void updateButtons();
    void paintBannerContent (juce::Graphics&, int artistIndex, const juce::Array<ImageLayout>& layouts);
    // Each step repaints `area` (the whole banner when it is not given).
    void startAnimator (std::unique_ptr<korvo::anim::Animator>& slot, double ms, std::function<void (float)> onValue,
                        std::function<void()> onDone, std::function<juce::Rectangle<int>()> area = {});
    // The pixels a collage cell can cover, grown for hover and turned.
    juce::Rectangle<int> cellArea (int index) const;
    juce::Image backgroundFor (const juce::Image& image);
    juce::String textLine (int artistIndex, int which) const;

    juce::Array<AudioDbClient::ArtistInfo> artists;
    juce::String searchKey;
    juce::Array<juce::Image> images;
    juce::Array<ImageLayout> imageLayouts;
    juce::String imagesArtistName;
    int currentArtistIndex = 0;
    int pendingDownloads = 0;
    // The download generation of the current batch: reports of an older batch neither land nor count.
    int currentBatch = -1;
    juce::Random layoutRandom;
    juce::Array<juce::Array<juce::Image>> artistImagesCache;
    juce::Array<juce::Array<ImageLayout>> artistLayoutsCache;
    std::unique_ptr<BannerMetadataSource> online;
    juce::Viewport bioViewport;
    BannerImages::NestedPointerForwarder childPointer { *this };
    BioContentComponent bioContent;
    std::unique_ptr<NavButton> prevButton, nextButton;
    juce::Font nameFont, tagsFont, moodFont, statsFont, messageFont;
    int previousArtistIndex = -1;
    juce::Array<ImageLayout> previousLayouts;
    int hoveredIndex = -1;
    float hoverScale = 1.0f;
    bool hoverResting = true;
    float switchProgress = 1.0f;
    bool switching = false, crossfadePrevious = false;
    float imageFadeAlpha = 1.0f;
    bool imageFading = false;

    // A single picture scaled to the banner once, with its left-column colour.
    juce::Image backgroundCache, edgeLayer, plainLayer, collageLayer, shadeLayer;
    juce::Image backgroundSource; // held, so a new picture never matches a freed one
    juce::Colour backgroundEdge;
    void cacheLayers();
    // Starts making the size's layers on a worker; a frame before they land makes them itself.
    void requestLayers();
    struct Layers;
    std::shared_ptr<Layers> requestedLayers, madeLayers;
    BannerImages::PicturesWanted picturesWanted;
    BannerImages::LayerWorker layerWorker;

    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> hoverAnimator, entranceAnimator, switchAnimator, fadeAnimator;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AllMusicArtistDetailBanner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AllMusicArtistDetailBanner)
};
