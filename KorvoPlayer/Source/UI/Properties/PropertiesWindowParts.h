#pragma once

#include "KorvoPch.h"
#include "PropertiesWindow.h"

// The small painted pieces of the properties window.
namespace PropertiesParts
{
class ContentComponent : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};

class Card : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};

class CoverComponent : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
    juce::Image image;
};

class EditableCoverComponent : public CoverComponent
{
public:
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseUp (const juce::MouseEvent&) override;
    std::function<void()> onClick;
};

class FolderStatCard : public juce::Component
{
public:
    FolderStatCard (juce::String v, juce::String l, juce::Colour a) : value (std::move (v)), label (std::move (l)), accent (a) {}
    void paint (juce::Graphics&) override;
    juce::String value, label;
    juce::Colour accent;
};

class MetadataOldValueChip : public juce::Component, public juce::SettableTooltipClient
{
public:
    MetadataOldValueChip (juce::String previous, juce::TextEditor* ed);
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override { hovered = true; repaint(); }
    void mouseExit (const juce::MouseEvent&) override { hovered = false; repaint(); }
    void mouseUp (const juce::MouseEvent&) override;
    juce::String previousValue;
    juce::TextEditor* editor = nullptr;
    // Called after a restore, which sends the editor no change notification: the window keeps
    // the editor's twin (the header's title or artist) showing the same text.
    std::function<void()> onRestored;
    bool hovered = false;
};

class FolderDistributionBar : public juce::Component
{
public:
    FolderDistributionBar (std::vector<PropertiesWindow::FolderDistributionItem> i, bool percent) : items (std::move (i)), showPercent (percent) {}
    void paint (juce::Graphics&) override;
    // The value text of item i ("75%" or "3").
    juce::String valueText (size_t i) const;
    std::vector<PropertiesWindow::FolderDistributionItem> items;
    bool showPercent;
};
} // namespace PropertiesParts
