/*
 * Shows the video library as a searchable, sortable grid of cards, each of which plays a
 * muted-down sequence of random moments while the pointer rests on it. The page reads tracks from
 * the library, builds one card per match and lays them out; cards report clicks, hovering and
 * missing thumbnails back through callbacks. Decoders are opened and closed on worker threads, and
 * thumbnails are made in a pool, while cards and page are touched on the message thread. Weak
 * references and shared flags let work that finishes late notice that its card or page has gone.
 */
#include "UI/Video/VideoPageComponent.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "UI/Theme/Theme.h"
#include "UI/Visualization/VideoPreviewRenderer.h"
#include "Utils/StringUtil.h"

#include <random>

// Counters shared by all cards, atomic because worker threads raise them. Closers are still
// running while closersFinished is below closersLaunched.
std::atomic<int> VideoCardComponent::closedOnMessageThread { 0 };
std::atomic<int> VideoCardComponent::closersFinished { 0 };
std::atomic<int> VideoCardComponent::closersLaunched { 0 };
std::atomic<int> VideoCardComponent::previewWorkersDone { 0 };

namespace
{
    // A start position anywhere but the last second; a generator per call, as workers draw too.
    double randomStart (double duration)
    {
        // The duration must be above 1, or the result would be zero or negative; both callers
        // check this. A duration of 61 gives a start from 0 up to 60.
        std::mt19937_64 rng (std::random_device {}() ^ (std::uint64_t) juce::Time::getHighResolutionTicks());
        return (duration - 1.0) * std::uniform_real_distribution<double> (0.0, 1.0) (rng);
    }
}

//==============================================================================
VideoCardComponent::VideoCardComponent() : cancel (std::make_shared<std::atomic<bool>> (true))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// The flag is set before the preview is stopped: a worker still opening its file holds the flag
// too and drops its decoder when it sees it.
VideoCardComponent::~VideoCardComponent()
{
    stopTimer();
    cancel->store (true);
    stopPreview();
}

// Stops and closes a decoder on a thread of its own, as both can block. A null pointer is
// accepted, so callers can pass on whatever they took out without a check.
void VideoCardComponent::closeOffMessageThread (std::shared_ptr<VideoFrameExtractor> x)
{
    if (x == nullptr)
        return;
    ++closersLaunched;
    juce::Thread::launch ([x]() mutable
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++closedOnMessageThread;
        x->stopExtraction();
        x->close();
        // Drops this thread's reference before the counter rises, so a finished closer no longer
        // holds the decoder.
        x.reset();
        ++closersFinished;
    });
}

bool VideoCardComponent::hasExtractor() const
{
    const std::lock_guard<std::recursive_mutex> l (lock);
    return extractor != nullptr;
}

void VideoCardComponent::setFile (const MusicFile& f)
{
    file = f;
    // Only marks the thumbnail as outstanding; the next paint that shows no preview fetches it.
    // Cards that are never painted cost no lookup.
    thumbnailPending = true;
    previewShown = false;
    cancel->store (true);
    stopPreview();
    repaint();
}

void VideoCardComponent::setThumbnail (const juce::Image& image)
{
    // An empty image leaves both the present picture and the pending mark untouched.
    if (! image.isValid())
        return;
    thumbnail = image;
    thumbnailPending = false;
    repaint();
}

void VideoCardComponent::mouseEnter (const juce::MouseEvent&)
{
    // The pointer has to rest for 800 ms before a decoder is opened, so sweeping across the grid
    // starts none.
    startTimer (800);
    repaint();
    if (onHoverChanged)
        onHoverChanged (this);
}

void VideoCardComponent::mouseExit (const juce::MouseEvent&)
{
    // The timer goes first and the flag is set before stopPreview, which resets the state to 0. A
    // tick or a late worker could otherwise start or install a preview on a card the pointer has
    // left.
    stopTimer();
    previewShown = false;
    cancel->store (true);
    stopPreview();
    repaint();
    if (onHoverChanged)
        onHoverChanged (this);
}

void VideoCardComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick (file);
    }
    else if (onClick)
        onClick (file);
}

// State 0 is idle, 1 is starting and 2 is playing. In state 1 the ticks do nothing, so a slow
// opening is not started twice.
void VideoCardComponent::timerCallback()
{
    if (previewState == 0)
        startPreview();
    else if (previewState == 2)
        handlePreviewTick();
}

void VideoCardComponent::startPreview()
{
    // A fresh flag per start: a worker of an earlier start keeps its own, already set one, and so
    // can never install its decoder after this start.
    cancel->store (true);
    cancel = std::make_shared<std::atomic<bool>> (false);
    previewState = 1;
    lastFrameTime = -1.0;

    // The worker gets copies of all it needs and does not touch the card. The weak reference is
    // only resolved in the callback on the message thread, where the card is also used.
    juce::WeakReference<VideoCardComponent> weak (this);
    auto flag = cancel;
    const auto path = file.filePath;
    void* device = gpuDevice;
    juce::Thread::launch ([weak, flag, path, device]
    {
        auto x = std::make_shared<VideoFrameExtractor>();
        if (device != nullptr)
            x->gpuContext = device;
        if (! x->open (juce::File (path)) || x->duration.load() <= 1.0)
        {
            x->close();
            ++previewWorkersDone;
            return; // no preview; the card stays starting until the pointer leaves
        }
        // Target and flags are in place before the thread starts, so the first frames already come
        // from the random position.
        x->seekTarget.store (randomStart (x->duration.load()));
        x->seekPending.store (true);
        x->extracting.store (true);
        if (! x->isThreadRunning() && x->isOpen.load())
            x->startThread (juce::Thread::Priority::normal);

        juce::MessageManager::callAsync ([weak, flag, x]() mutable
        {
            auto* card = weak.get();
            if (card != nullptr)
                ++card->continuations;
            // The flag is set on the message thread, and this check runs there too, so no
            // cancellation can slip in between the check and the installation below.
            if (card == nullptr || flag->load())
            {
                closeOffMessageThread (std::move (x)); // gone or cancelled
                return;
            }
            // Counts the 3 seconds to the first jump from the installation, not from the start of
            // opening. The timer changes from 800 to 50 ms, about 20 looks for a new frame per
            // second.
            card->lastJump = juce::Time::getMillisecondCounter();
            card->previewState = 2;
            card->startTimer (50);
            std::shared_ptr<VideoFrameExtractor> previous;
            {
                // Renderer and decoder change together under the lock. The new decoder gets a new
                // renderer at its first usable frame.
                const std::lock_guard<std::recursive_mutex> l (card->lock);
                card->renderer.reset();
                previous = std::exchange (card->extractor, std::move (x));
            }
            ++card->installs;
            // A replaced decoder is closed off this thread too: stopping it blocks.
            closeOffMessageThread (std::move (previous));
        });
        ++previewWorkersDone;
    });
}

// Runs every 50 ms while playing: jumps to another moment when 3 seconds are over, then turns the
// latest frame into an image if it is a new one.
void VideoCardComponent::handlePreviewTick()
{
    const std::lock_guard<std::recursive_mutex> l (lock);
    // Back to idle, so the next tick of the timer starts a preview again.
    if (extractor == nullptr)
    {
        previewState = 0;
        return;
    }
    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastJump >= 3000)
    {
        const double duration = extractor->duration.load();
        if (duration > 1.0)
        {
            extractor->seekTarget.store (randomStart (duration));
            extractor->seekPending.store (true);
            // No frame counts as shown after a jump, so the next one is drawn whatever its
            // timestamp.
            lastFrameTime = -1.0;
        }
        lastJump = now;
    }

    VideoFrame frame = extractor->getLatestFrame();
    const bool gpu = frame.hasPixelBuffer;
    // A frame carries either a pixel buffer or plain pixels, and only the kind it announces is
    // checked.
    const bool usable = (gpu ? frame.pixelBuffer != nullptr : (frame.pixels != nullptr && ! frame.pixels->empty()))
                        && frame.width > 0 && frame.height > 0;
    // A tick can find the same frame again; its timestamp then saves the rendering and the
    // repaint.
    if (usable && frame.timestamp != lastFrameTime)
    {
        lastFrameTime = frame.timestamp;
        if (renderer == nullptr)
        {
            renderer = std::make_unique<VideoPreviewRenderer>();
            // A renderer that fails to initialize is dropped and tried again with the next new
            // frame. Until then frames with plain pixels go through frameToImage, while those with
            // a pixel buffer give no image and the last picture stays.
            if (! renderer->initialize (gpuDevice))
                renderer.reset();
        }
        juce::Image image;
        // Rendered at twice the card's size, so a card 168 wide asks for 336 pixels. The minimum
        // of 16 covers a card without a size yet.
        if (renderer != nullptr)
            image = renderer->renderFrame (frame, std::max (2 * getWidth(), 16), std::max (2 * getHeight(), 16));
        if (! image.isValid() && ! gpu)
            image = frameToImage (frame);
        if (image.isValid())
        {
            previewFrame = image;
            previewShown = true;
            ++previewRenders;
            repaint();
        }
    }
    frame.pixelBuffer.reset();
    frame.pixels.reset();
}

// Takes the decoder out under the lock but closes it outside, so nobody waits on the lock for a
// closing decoder. It does not set the cancel flag: callers do that first, or a worker still
// opening could install its decoder afterwards.
void VideoCardComponent::stopPreview()
{
    std::shared_ptr<VideoFrameExtractor> x;
    {
        const std::lock_guard<std::recursive_mutex> l (lock);
        renderer.reset();
        x = std::move (extractor);
    }
    closeOffMessageThread (std::move (x));
    previewShown = false;
    previewState = 0;
    previewFrame = {};
    lastFrameTime = -1.0;
}

juce::Image VideoCardComponent::frameToImage (const VideoFrame& frame)
{
    if (frame.hasPixelBuffer || frame.pixels == nullptr || frame.width < 1 || frame.height < 1)
        return {};
    // The rows are copied byte by byte below, which works only for the byte order that an ARGB
    // image has in memory on little-endian machines.
    if (frame.pixelFormat != VideoFrame::pixelFormatBGRA)
        return {};
    juce::Image image (juce::Image::ARGB, frame.width, frame.height, false);
    {
        juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
        // Without a given row length the rows are taken as packed, 4 bytes per pixel.
        const int stride = frame.bytesPerRow > 0 ? frame.bytesPerRow : frame.width * 4;
        const size_t rowBytes = (size_t) std::min (bd.lineStride, stride);
        // The last row needs only its visible bytes, not its padding. For 50 rows with a stride of
        // 448 and 400 bytes copied per row, 448 * 49 + 400 = 22352 bytes are enough. A shorter
        // buffer gives an empty image, not a read past its end.
        if (frame.pixels->size() < (size_t) stride * (size_t) (frame.height - 1) + rowBytes)
            return {};
        for (int y = 0; y < frame.height; ++y)
            std::memcpy (bd.getLinePointer (y), frame.pixels->data() + (size_t) y * (size_t) stride, rowBytes);
    }
    return rotateImage (image, korvohdr::counterClockwiseRotation (frame));
}

juce::Image VideoCardComponent::rotateImage (const juce::Image& image, int r)
{
    // Turns a counterclockwise angle into a clockwise one from 0 to 359, as rotated() turns
    // clockwise on screen. 90 becomes 630 % 360 = 270, and -90 becomes 810 % 360 = 90; the 720
    // keeps the sum positive for negative angles.
    const int a = (720 - (r % 360)) % 360;
    if (a == 0 || ! image.isValid())
        return image;
    // A quarter turn swaps the sides: 1920 x 1080 becomes 1080 x 1920.
    const bool sideways = a == 90 || a == 270;
    const auto format = image.getFormat() == juce::Image::RGB ? juce::Image::ARGB : image.getFormat();
    juce::Image out (format, sideways ? image.getHeight() : image.getWidth(), sideways ? image.getWidth() : image.getHeight(), true);
    juce::Graphics g (out);
    // Moves the image's centre to the origin, turns it there and moves it to the centre of the new
    // image, so nothing shifts out when the sides swap.
    g.drawImageTransformed (image, juce::AffineTransform::translation (-image.getWidth() * 0.5f, -image.getHeight() * 0.5f)
                                       .rotated (juce::MathConstants<float>::pi * (float) a / 180.0f)
                                       .translated (out.getWidth() * 0.5f, out.getHeight() * 0.5f));
    return out;
}

// Gives text such as "1920x1080 25.0fps". An unknown size gives nothing at all, an unknown frame
// rate just leaves out its part.
juce::String VideoCardComponent::resolutionText (const MusicFile& f)
{
    if (f.videoWidth <= 0 || f.videoHeight <= 0)
        return {};
    juce::String text = juce::String (f.videoWidth) + "x" + juce::String (f.videoHeight);
    if (f.frameRate > 0.0)
        text << " " << juce::String (f.frameRate, 1) << "fps";
    return text;
}

// The file size is added only while hovering. Either part may be missing, and the space is written
// only between two parts.
juce::String VideoCardComponent::durationText (const MusicFile& f, bool hover)
{
    juce::String text = f.duration > 0.0 ? StringUtil::formatDuration (f.duration) : juce::String();
    if (hover && f.fileSize > 0)
    {
        if (text.isNotEmpty())
            text << " ";
        text << StringUtil::formatFileSize (f.fileSize);
    }
    return text;
}

void VideoCardComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> all (0.0f, 0.0f, w, h), inner (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    const bool over = hovered();
    g.setColour (Theme::Colours::backgroundSurface);
    g.fillRoundedRectangle (all, 6.0f);

    juce::Path clip;
    clip.addRoundedRectangle (all, 6.0f);
    {
        // The rounded clip applies to picture and gradient only; it ends with this block, before
        // the texts are drawn.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (clip);
        if (previewShown && previewFrame.isValid())
        {
            g.fillAll (juce::Colours::black);
            g.drawImage (previewFrame, inner, juce::RectanglePlacement::centred);
        }
        else
        {
            if (thumbnailPending)
            {
                // Fetched at most once per setFile, as the mark is cleared whatever the result. If
                // both lookups give nothing, the page is asked, and its image arrives later
                // through setThumbnail.
                thumbnail = CoverManager::getThumbnail (file, 0);
                if (! thumbnail.isValid())
                    thumbnail = CoverManager::getThumbnail (file.filePath, file.coverArtCacheKey, 0);
                thumbnailPending = false;
                if (! thumbnail.isValid() && onThumbnailMissing)
                    onThumbnailMissing (*this);
            }
            if (thumbnail.isValid())
            {
                g.fillAll (juce::Colours::black);
                // A small thumbnail is centred at its own size, whereas preview frames above are
                // also enlarged to fill the card.
                g.drawImage (thumbnail, inner, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
            }
            else
            {
                g.fillAll (Theme::Colours::sliderBackground);
                g.setColour (Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0x80));
                g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dMedium, 24.0f));
                g.drawText (juce::CharPointer_UTF8 ("\xe2\x96\xb6"), getLocalBounds(), juce::Justification::centred, false);
            }
        }
        // Darkens the lower part, from clear at 40 percent of the height to nearly black at the
        // bottom, so the white title stays readable on bright pictures.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000u), 0.0f, 0.4f * h, juce::Colour (0xD9000000u), 0.0f, h, false));
        g.fillAll();
    }

    const int wi = getWidth(), hi = getHeight();
    // Height of the upper text line: 14 for ordinary cards, less for very low ones. A card 16 high
    // gives 16 - 6 = 10, and one of 6 or less gives 0. The HDR badge is placed below this line.
    const int r = std::min (14, std::max (std::min (hi, 28) - 6, 0));
    const juce::Rectangle<int> top (5, 3, std::max (wi - 10, 0), r);
    if (over)
    {
        g.setColour (juce::Colour (0xBFFFFFFFu));
        g.setFont (Theme::Fonts::getCaptionFont (10.0f));
        g.drawFittedText (resolutionText (file), top, juce::Justification::centredLeft, 1);
    }
    if (file.isHdr)
    {
        const juce::Rectangle<float> badge (5.0f, (float) r + 4.0f, 28.0f, 13.0f);
        g.setColour (Theme::Colours::accentGoldenrod);
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (juce::Colours::black);
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 9.0f));
        g.drawFittedText (TRANS ("HDR"), badge.toNearestInt(), juce::Justification::centred, 1);
    }
    g.setColour (juce::Colour (0xBFFFFFFFu));
    g.setFont (Theme::Fonts::getCaptionFont (12.0f));
    g.drawFittedText (durationText (file, over), top, juce::Justification::centredRight, 1);

    g.setColour (juce::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    const int th = std::min (hi, 20);
    g.drawFittedText (file.title.isNotEmpty() ? file.title : file.fileName, { 6, hi - th + 2, std::max (wi - 12, 0), std::max (th - 4, 0) },
                      juce::Justification::centred, 1);

    // Drawn last, so the tint and the frame lie over picture and texts.
    if (over)
    {
        g.setColour (juce::Colour (0x14FFFFFFu));
        g.fillRoundedRectangle (all, 6.0f);
        g.setColour (Theme::Colours::accentCyan.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle (inner, 6.0f, 2.0f);
    }
}

//==============================================================================
VideoPageComponent::VideoPageComponent (MusicLibrary& lib, CoverManager& covers) : library (lib), coverManager (covers)
{
    setOpaque (false);
    header.setTitle (TRANS ("AllVideos"), {});
    header.setHeaderFontSize (28.0f);
    addAndMakeVisible (header);

    sortLabel.setText (TRANS ("Sort:"), juce::dontSendNotification);
    sortLabel.setFont (Theme::Fonts::getBodyFont (13.0f));
    sortLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (sortLabel);

    // Text keys with their menu ids. The ids are not the library's sort modes; sortModeForId
    // translates them, so a new entry needs a case there too, or it sorts as the default.
    const std::pair<const char*, int> items[] = { { "Default", 1 }, { "RecentlyAdded", 2 }, { "TitleAZ", 4 }, { "TitleZA", 5 },
                                                  { "SortDurationAsc", 12 }, { "SortDurationDesc", 13 },
                                                  { "SortSizeAsc", 14 }, { "SortSizeDesc", 15 } };
    for (auto [text, id] : items)
        sortBox.addItem (TRANS (text), id);
    sortBox.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::fieldWhite);
    sortBox.setColour (juce::ComboBox::outlineColourId, Theme::Colours::scrimBlack10);
    sortBox.setColour (juce::ComboBox::textColourId, juce::Colours::black);
    sortBox.setColour (juce::ComboBox::arrowColourId, juce::Colours::black);
    sortBox.onChange = [this]
    {
        library.setViewPlaylistSortMode ((TrackSortMode) sortModeForId (sortBox.getSelectedId()));
        rebuildCards();
        if (onSortChanged)
            onSortChanged();
    };
    addAndMakeVisible (sortBox);
    // Sent asynchronously, so the handler above runs after the constructor has returned. It then
    // sets the default sort mode and builds the first cards.
    sortBox.setSelectedId (1, juce::sendNotificationAsync);

    searchField.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 13.0f));
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.setIndents (8, 0);
    searchField.setFieldColours (juce::Colours::black, Theme::Colours::fieldWhite, Theme::Colours::scrimBlack10, juce::Colour (0x00FFFFFFu));
    searchField.setPlaceholder (TRANS ("Search") + "...", Theme::Colours::placeholderGray);
    searchField.onTextChange = [this]
    {
        rebuildCards();
        // rebuildCards may change totalCount, and resized() is where that decides between the
        // viewport and the empty state.
        resized();
    };
    addAndMakeVisible (searchField);

    viewport.setViewedComponent (&cardContainer, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    emptyState.titleLabel.setText (TRANS ("NothingHere"), juce::dontSendNotification);
    addChildComponent (emptyState);
}

VideoPageComponent::~VideoPageComponent()
{
    // Set before waiting for the pool, so jobs that have not begun return at once and a running
    // one does not deliver its image.
    alive->store (false);
    // Waits only for a thumbnail being made (bounded by the extraction's own time limit).
    thumbnailPool.removeAllJobs (true, 10000);
    stopTimer();
    // Points to one of the cards deleted next.
    hoveredCard = nullptr;
    cards.clear();
}

void VideoPageComponent::requestThumbnail (VideoCardComponent& card)
{
    const auto& f = card.getFile();
    // One attempt per file: a file that gave none (damaged, too short, gone) is not decoded again
    // at every paint or rebuild.
    if (f.filePath.isEmpty() || ! thumbnailsAsked.insert (f.filePath).second)
        return;
    // Made here on the message thread and resolved there again in the callback. The job itself
    // asks only the shared flag, which outlives the page, and uses its own copies of the path, key
    // and maker.
    juce::WeakReference<VideoPageComponent> page (this);
    auto flag = alive;
    auto make = makeThumbnail;
    const auto path = f.filePath, key = f.coverArtCacheKey;
    thumbnailPool.addJob ([page, flag, make, path, key]
    {
        if (! flag->load())
            return;
        // Off the message thread the cover service takes a frame, keeps it in memory and writes
        // it to the disk cache under the cover key, so later starts find it at once.
        auto image = make ? make (path, key) : CoverManager::getThumbnail (path, key, 0);
        if (! image.isValid() || ! flag->load())
            return;
        juce::MessageManager::callAsync ([page, path, image]
        {
            auto* p = page.get();
            if (p == nullptr)
                return;
            ++p->thumbnailsMade;
            // Every card showing the file now (a rebuild may have replaced the one that asked).
            for (auto* c : p->cards)
                if (c->getFile().filePath == path && ! c->hasThumbnail())
                    c->setThumbnail (image);
        });
    });
}

int VideoPageComponent::sortModeForId (int id) noexcept
{
    // Id 2 keeps its number and the other listed ids are one above their mode. Id 1, no selection
    // (0) and unknown ids give 0.
    switch (id)
    {
        case 2: return 2;
        case 4: return 3;
        case 5: return 4;
        case 12: return 11;
        case 13: return 12;
        case 14: return 13;
        case 15: return 14;
        default: return 0;
    }
}

VideoPageComponent::Grid VideoPageComponent::gridFor (int u) noexcept
{
    // One column per 180 pixels, but at least one; the rest is spread over the cards. A width of
    // 920 gives 900 / 180 = 5 columns, cards of (900 - 60) / 5 = 168 and a pitch of 180.
    const int columns = std::max (1, (u - 20) / 180);
    const int size = (u - 20 - 12 * columns) / columns;
    return { u, columns, size, size + 12 };
}

// Existing cards take the device for their next preview start; later cards get it in rebuildCards.
// A decoder already running keeps the one it was opened with.
void VideoPageComponent::setGpuDevice (void* device)
{
    gpuDevice = device;
    for (auto* c : cards)
        c->gpuDevice = device;
}

// Replaces all cards, so pointers to cards held elsewhere are void afterwards. Each deleted card
// cancels its own preview. Visibility of the viewport is not updated here but in resized().
void VideoPageComponent::rebuildCards()
{
    for (int i = cards.size(); --i >= 0;)
        cards.remove (i);
    hoveredCard = nullptr;

    totalCount = library.getViewPlaylistTotalCount();
    files.clearQuick();
    // Loads 500 tracks at most, and the search below looks only through those.
    library.loadViewPlaylistRange (0, std::min (totalCount, 500), files);

    visibleRows.clearQuick();
    const auto query = searchField.getText().trim();
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& f = files.getReference (i);
        // Keeps the index into files, not the position among the matches. If tracks 3 and 7 match,
        // the two cards report 3 and 7 when clicked, so the row is right with and without a
        // search.
        if (StringUtil::trackMatchesSearch (query, f.title, f.artist, f.album, f.fileName))
            visibleRows.add (i);
    }

    juce::WeakReference<VideoPageComponent> weak (this);
    for (int row : visibleRows)
    {
        auto* card = new VideoCardComponent();
        if (gpuDevice != nullptr)
            card->gpuDevice = gpuDevice;
        card->setFile (files.getReference (row));
        card->onClick = [weak, row] (const MusicFile&)
        {
            if (auto* page = weak.get(); page != nullptr && page->onPlayRequested)
                page->onPlayRequested (row);
        };
        card->onRightClick = [weak, row] (const MusicFile&)
        {
            if (auto* page = weak.get(); page != nullptr && page->onContextMenuRequested)
                page->onContextMenuRequested (row, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
        };
        card->onThumbnailMissing = [weak] (VideoCardComponent& c)
        {
            if (auto* page = weak.get())
                page->requestThumbnail (c);
        };
        card->onHoverChanged = [weak] (VideoCardComponent* c)
        {
            auto* page = weak.get();
            if (page == nullptr)
                return;
            // A card calls this on entering and on leaving, and whether the mouse is over it tells
            // the two apart. The hovered card is widened over its neighbours, so it has to come to
            // the front.
            if (c != nullptr && c->isMouseOver (false))
            {
                page->hoveredCard = c;
                c->toFront (false);
            }
            else
                page->hoveredCard = nullptr;
            page->layoutCards();
        };
        card->setVisible (true);
        cardContainer.addAndMakeVisible (card);
        cards.add (card);
    }
    layoutCards();
}

void VideoPageComponent::layoutCards()
{
    // Leaves 8 pixels for the scroll bar. Before the first layout the viewport has no width, and
    // the page's own is used.
    int u = viewport.getWidth() - 8;
    if (u <= 0)
        u = getWidth();
    const auto grid = gridFor (u);
    // Rounds up: 11 cards in 5 columns make (11 + 4) / 5 = 3 rows, and with cards of 168 the
    // height is 32 + 168 + 2 * 180 = 560.
    const int rows = (cards.size() + grid.columns - 1) / grid.columns;
    const int height = rows >= 1 ? 32 + grid.cardSize + (rows - 1) * grid.pitch : 32;
    cardContainer.setSize (u, std::max (height, viewport.getHeight()));
    for (int i = 0; i < cards.size(); ++i)
    {
        const int column = i % grid.columns, row = i / grid.columns;
        const int x = 16 + column * grid.pitch, y = 16 + row * grid.pitch;
        auto* card = cards[i];
        if (card == hoveredCard)
        {
            // The hovered card grows to 1.6 times its width around its centre, then is pushed back
            // inside the margins of 16. At a width of 920 a card of 168 becomes 268; in the last
            // column it would start at 736 - 50 = 686 and is moved to 920 - 268 - 16 = 636. The
            // other cards stay where they are.
            const int wide = (int) ((float) grid.cardSize * 1.6f);
            int wx = std::max (16, x - (wide - grid.cardSize) / 2);
            wx = std::min (wx, u - wide - 16);
            card->setBounds (wx, y, wide, grid.cardSize);
        }
        else
            card->setBounds (x, y, grid.cardSize, grid.cardSize);
    }
}

void VideoPageComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    header.setBounds (4, 8, W - 472, 32);
    searchField.setBounds (W - 460, 11, 200, 26);
    sortLabel.setBounds (W - 252, 14, 60, 20);
    sortBox.setBounds (W - 192, 10, 180, 28);
    // The viewport starts at 44 and ends 4 above the lower edge; a page lower than 49 gives it no
    // height.
    const int vh = H < 49 ? 0 : H - 48;
    viewport.setBounds (4, 44, W - 8, vh);
    emptyState.setBounds (4, 44, W - 8, vh);
    viewport.setVisible (totalCount >= 1);
    // Depends on the library's count, not on the matches, so a search without results shows an
    // empty grid.
    emptyState.setVisible (totalCount == 0);
    layoutCards();
}

void VideoPageComponent::showPage (const juce::String& title)
{
    setVisible (true);
    toFront (false);
    header.setTitle (title, {});
    rebuildCards();
    resized();
    // Cards start invisible and 24 pixels low, and the timer brings them in. This follows
    // rebuildCards, which would replace the prepared cards with plain ones.
    for (auto* c : cards)
    {
        c->setAlpha (0.0f);
        c->setTransform (juce::AffineTransform::translation (0.0f, 24.0f));
    }
    animating = true;
    animationStart = juce::Time::getMillisecondCounter();
    startTimer (16);
}

void VideoPageComponent::timerCallback()
{
    if (! animating)
    {
        stopTimer();
        return;
    }
    const double elapsed = (double) (juce::Time::getMillisecondCounter() - animationStart);
    bool done = true;
    for (int i = 0; i < cards.size(); ++i)
    {
        // Each card starts 30 ms after the one before and takes 250 ms; the limit holds t at 0
        // until its turn. For card 2 after 185 ms, t = (185 - 60) / 250 = 0.5 and e = 0.125, so it
        // is 3 pixels low at an alpha of 223 / 255.
        const double t = juce::jlimit (0.0, 1.0, (elapsed - 30.0 * i) / 250.0);
        const double e = (1.0 - t) * (1.0 - t) * (1.0 - t);
        cards[i]->setAlpha ((float) (std::round ((1.0 - e) * 255.0) / 255.0));
        cards[i]->setTransform (juce::AffineTransform::translation (0.0f, (float) (24.0 * e)));
        // The animation ends when the last card has arrived, after 520 ms for 10 cards. Without
        // cards it ends at the first tick.
        done = done && t >= 1.0;
    }
    if (done)
    {
        animating = false;
        stopTimer();
        for (auto* c : cards)
            c->setTransform ({});
    }
}
