#pragma once

#include "KorvoPch.h"

// The program's line icons: small SVG texts painted in black, recoloured on request. Every
// factory caches one parsed drawable per (size, colour, alpha) and hands out copies.
// Message thread only.
namespace SvgIcons
{
struct IconKey
{
    float size = 0.0f;
    juce::uint32 argb = 0;
    juce::uint8 alpha = 0;
    bool operator== (const IconKey& o) const noexcept { return size == o.size && argb == o.argb && alpha == o.alpha; }
};

struct IconKeyHash
{
    size_t operator() (const IconKey& k) const noexcept;
};

namespace detail
{
using Cache = std::unordered_map<IconKey, std::unique_ptr<juce::Drawable>, IconKeyHash>;

std::vector<Cache*>& getAllCaches();

struct CacheRegistrar
{
    explicit CacheRegistrar (Cache* cache);
};

// The whole body of a factory: a copy of the cached drawable, parsing and recolouring on a miss.
// Null when the text cannot be read (nothing is stored then).
std::unique_ptr<juce::Drawable> getOrCreate (Cache& cache, const IconKey& key, const char* svgText);
} // namespace detail

#define KORVO_SVG_ICONS(X) \
    X (Share) X (Play) X (Pause) X (Stop) X (Volume) X (Repeat) X (RepeatOne) X (Shuffle) X (History) X (Fire) \
    X (Bell) X (Download) X (Dsp) X (Copy) X (Check) X (Rewind) X (Forward) X (ArrowLeft) X (ArrowRight) X (Save) \
    X (Store) X (MiniWindow) X (Refresh) X (ChevronUp) X (ChevronDown) X (ChevronRight) X (Home) X (Artist) \
    X (Appearance) X (Visualization) X (Osc) X (Server) X (Info) X (Warning) X (Help) X (Tool) X (Playlist) \
    X (AddPlaylist) X (Heart) X (Video) X (WebPage) X (Eye) X (Network) X (Chart) X (Edit) X (Image) X (Calendar) \
    X (Microphone) X (Camera) X (Fullscreen) X (FullscreenExit) X (MoreHorizontal) X (MoreVertical) \
    X (MusicNote) X (Prev) X (Next) X (Settings) X (Lyrics) X (Back) X (AddFolder) X (Minimize) X (Maximize) \
    X (Close) X (Apply) X (Reset) X (Delete) X (Import) X (Export) X (Plugin) X (DesktopWallpaper) \
    X (RemoteControl) X (Person) X (Album) X (Genres) X (AudioEffects) X (ITunesCover) X (RankMedal) \
    X (Search) X (Grid) X (List) X (Ai) X (MicrophoneOff) X (Folder)

#define KORVO_DECLARE_ICON_FACTORY(name) std::unique_ptr<juce::Drawable> create##name##Icon (float size, juce::Colour colour, juce::uint8 alpha = 255);
KORVO_SVG_ICONS (KORVO_DECLARE_ICON_FACTORY)
#undef KORVO_DECLARE_ICON_FACTORY

// The SVG text of an icon by name ("Play"), for tests and the gallery; empty for an unknown name.
juce::String getSvgText (const juce::String& name);
juce::StringArray getIconNames();

// The line icon standing for an emoji of the menus (the desktop has no colour emoji the
// framework can draw); null for an emoji without one.
using IconFactory = std::unique_ptr<juce::Drawable> (*) (float size, juce::Colour colour, juce::uint8 alpha);
IconFactory iconForEmoji (const juce::String& emoji);
// The emoji that begins a menu text ("\xf0\x9f\x91\xa4 Account"), when a line icon stands for it
// and a space follows it; empty otherwise.
juce::String leadingIconEmoji (const juce::String& text);
// Draws an emoji (or symbol) `size` high, centred in the area: the icon face's glyph where that face
// has it, else its line icon, else the symbol face's glyph; an emoji none of them has is left out
// rather than drawn as a box.
void drawEmoji (juce::Graphics& g, const juce::String& emoji, juce::Rectangle<float> area, float size, int styleFlags,
                juce::Colour colour);

// Empties every registered cache (the registry keeps its entries).
void clearAllSvgIconCaches();
} // namespace SvgIcons
