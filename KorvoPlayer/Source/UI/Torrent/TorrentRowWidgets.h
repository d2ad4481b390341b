#pragma once

#include "KorvoPch.h"
#include "UI/Controls/CachedText.h"

// The small pieces the rows of the downloads window are built from. Message thread only; the
// owner sets the members and repaints.

using GlyphPainter = void (*) (juce::Graphics&, juce::Rectangle<float>, juce::Colour);

void glyphPlay (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);
void glyphPause (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);
void glyphClose (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);
void glyphRetry (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);
void glyphFolder (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);

// A borderless icon button; the action fires on the press.
class GhostButton : public juce::Component
{
public:
    std::function<void()> onClick;
    std::function<void()> onSecondaryClick;
    int action = 0;
    GlyphPainter glyph = nullptr;
    bool danger = false;
    bool hovered = false;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};

// A label painted as the look and feel's default does, through the text cache, and without
// the fully transparent background and outline fills.
class RowLabel : public juce::Label
{
public:
    void paint (juce::Graphics&) override;
};

class TypeTile : public juce::Component
{
public:
    juce::Colour colour { 0xfff7a233u };
    juce::String label { "BT" };
    bool dimmed = false;
    bool doneBadge = false;

    void paint (juce::Graphics&) override;

private:
    juce::Font labelFont { 12.0f, juce::Font::bold };
};

class ThinProgressBar : public juce::Component
{
public:
    juce::Colour colour { 0xff1677ffu };
    double progress = 0.0;
    bool shown = true;

    void paint (juce::Graphics&) override;
};

// One line of text over a thin bar.
class InfoCluster : public juce::Component
{
public:
    RowLabel infoLabel;
    ThinProgressBar bar;

    void resized() override;
};

struct TileStyle
{
    juce::Colour colour;
    juce::String label;
};

// By the name's ending: ISO, VID, AUD, IMG, DOC, ZIP, else BT.
TileStyle tileStyleForName (const juce::String& name);

// "0 B", "1023 B", "1.0 KB", "150.25 KB", "1024 KB", "4096 TB".
juce::String fmtSize (juce::int64 bytes);

// "45s", "5m7s", "2h3m"; empty when nothing is left or nothing arrives.
juce::String remainingTimeText (juce::int64 bytesLeft, double speedBps);

// Shows the menu asynchronously in the downloads windows' look, at the mouse.
void showLightMenu (juce::PopupMenu& menu, juce::Component* target);

// Audio and video go to the player (through the play slot, never revealed when it is empty);
// any other existing file is revealed.
void playOrRevealFile (const juce::File& file);
// The child `name` of `folder` when it is a file there, else `folder`: a file is opened, a
// folder revealed, a missing target ignored.
void openFileOrReveal (const juce::String& folder, const juce::String& name);
// The path when it exists, else its parent folder when that exists.
void revealFolderOf (const juce::String& path);
