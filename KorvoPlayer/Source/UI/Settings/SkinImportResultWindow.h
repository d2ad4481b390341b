#pragma once

#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "Web/SkinImport.h"

// One result of a skin import: a green tick or red cross, the archive's name and the message.
class SkinImportResultRow : public juce::Component
{
public:
    explicit SkinImportResultRow (const SkinImportResultItem& item);
    void paint (juce::Graphics&) override;

    juce::String name;
    bool ok = false;
    juce::String message;
};

// The window listing what a skin import did, one row per chosen archive with a summary above.
// Closing or "OK" only hides it; its owner keeps it until the next import.
class SkinImportResultWindow : public juce::DocumentWindow
{
public:
    class Content : public juce::Component
    {
    public:
        explicit Content (std::vector<SkinImportResultItem> results);
        ~Content() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        std::vector<SkinImportResultItem> results;
        juce::Label summary;
        juce::Viewport viewport;
        std::unique_ptr<juce::Component> rowHolder;
        juce::OwnedArray<SkinImportResultRow> rows;
        IconButton okButton;
    };

    explicit SkinImportResultWindow (std::vector<SkinImportResultItem> results);
    ~SkinImportResultWindow() override;

    void closeButtonPressed() override;

    // 44 per result, between 58 and 320, plus the summary, the footer and the title bar.
    static int heightFor (int resultCount);

    Content& getResultContent() { return *content; }

private:
    DspLookAndFeel lookAndFeel;
    std::unique_ptr<Content> content;
};
