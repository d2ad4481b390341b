#pragma once

#include "NowPlayingTimeline.h"
#include "PlaybackIntents.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace glimpsel
{
// The widget's named text styles as one fixed table of point sizes (1 point = 1 pixel here).
enum class TextStyle
{
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2
};
float pointSize (TextStyle);
// Headline is semibold by nature; the others take the weight a view asks for. With a text: the
// face that draws it, since Inter has no Chinese, Japanese or Korean characters and the framework
// draws a missing one as the face's empty box instead of falling back.
juce::Font fontFor (TextStyle, bool semibold = false, const juce::String& text = {});
float lineHeight (TextStyle);

// Hierarchical colours of the standard faces, light or dark as the desktop prefers.
struct Palette
{
    juce::Colour primary, secondary, tertiary, accent, red, fill;
    static Palette light();
    static Palette dark();
};

enum class Symbol
{
    musicNoteHouse,
    musicNote,
    play,
    pause,
    goBackward15,
    backward,
    forward,
    goForward15,
    heart,
    heartFill,
    speakerWave2Fill,
    speakerSlashFill
};
juce::String symbolName (Symbol);
// The player's icon that stands for a symbol ("Play"), or nullptr where its theme has none.
const char* themeIconName (Symbol);
// The symbol fitted into a square of `box`: the player's icon where there is one, else an own
// drawing. Message thread only (parsed icons are kept).
void drawSymbol (juce::Graphics&, Symbol, juce::Rectangle<float> box, juce::Colour);

// "m:ss" below an hour, "h:mm:ss" from there; rounded half away from zero, negatives,
// non-finite and absurdly large values as 0:00.
juce::String formatPlaybackTime (double seconds);

// The lines a lyrics block shows around the current one, and the one highlighted.
struct LyricRows
{
    std::vector<int> indices;
    std::optional<int> highlighted;
};
LyricRows lyricRows (const NowPlayingEntry::TrackInfo&, Date now);

// Which face shows an entry.
enum class Face
{
    notRunning,
    nothingPlaying,
    small,
    medium,
    large,
    immersiveSmall,
    immersiveMedium,
    immersiveLarge
};
Face chooseFace (const NowPlayingEntry&, WidgetFamily);
bool isImmersive (Face);

// What a face is made of, placed: the painter draws it, hit tests use the buttons, tests read
// the rectangles.
struct FaceItem
{
    enum class Type
    {
        artwork,
        text,
        symbol,
        progress,
        button
    };
    Type type = Type::text;
    juce::String id; // "artwork", "title", "artist", "album", "elapsed", "duration", "progress", "lyric<i>", "button:<label>", ...
    juce::Rectangle<float> bounds;

    juce::String text; // text; accessibility label of buttons and artwork
    TextStyle style = TextStyle::body;
    bool semibold = false;
    int maxLines = 1;
    juce::Justification justification = juce::Justification::centredLeft;
    juce::Colour colour;
    std::optional<juce::Colour> shadow;

    Symbol symbol = Symbol::play; // symbol, button
    float glyphSize = 0;
    std::optional<juce::Colour> plate; // button background
    float plateRadius = 0;
    Intent intent;

    double progress = 0; // 0..1 of the bar
    juce::Colour trackColour;
};

struct FaceLayout
{
    Face face = Face::notRunning;
    juce::Rectangle<float> bounds; // the whole widget
    std::vector<FaceItem> items;
    const FaceItem* find (const juce::String& id) const;
    const FaceItem* buttonAt (juce::Point<float>) const;
};

// The families' fixed window sizes and the margins the desktop adds around the content.
juce::Rectangle<int> familySize (WidgetFamily);
constexpr float contentMargin = 16.0f;

// Lays the entry's face out in a widget of `size`, as it reads at `now` (progress and elapsed
// time while playing, the lyric line when the entry names none).
FaceLayout layoutFace (const NowPlayingEntry&, WidgetFamily, juce::Rectangle<float> size, const Palette&, Date now);

// The immersive background (the blurred cover, or the grey gradient without one, under the dark
// overlay), made once per artwork and size.
class ImmersiveBackdrop
{
public:
    const juce::Image& imageFor (const juce::Image& artwork, juce::Rectangle<int> size);

private:
    juce::Image source, blurred;
    juce::Rectangle<int> madeFor;
};

void paintFace (juce::Graphics&, const FaceLayout&, const NowPlayingEntry&, const Palette&, ImmersiveBackdrop&);
} // namespace glimpsel
