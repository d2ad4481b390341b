/*
 * Shows the outcome of a skin import: a summary with counts, a scrolling list with one row per
 * archive result, and an OK button. The window owns its content through a unique_ptr, and the
 * content owns the rows and the holder that the viewport scrolls, so JUCE is told not to delete
 * them and the destructors detach them in order. OK and the close button only hide the window; its
 * owner decides when it is destroyed.
 */
#include "UI/Settings/SkinImportResultWindow.h"
#include "Platform/WorkArea.h"

#include "UI/Theme/Theme.h"

namespace skinresult_detail
{
// Used both to place the rows and to compute the window height, so the two stay in step.
constexpr int rowHeight = 44;
}

SkinImportResultRow::SkinImportResultRow (const SkinImportResultItem& item)
    : name (item.name), ok (item.ok), message (item.message)
{
}

// The tick and the cross are drawn at fixed x positions around 29, the centre of the circle that
// spans 20 to 38; vertically all follow the row's middle. In a 44 px row the circle covers y 13 to
// 31.
void SkinImportResultRow::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight(), cy = h / 2.0f;

    g.setColour (ok ? Theme::Colours::statusGreen : Theme::Colours::errorRed);
    g.fillEllipse (20.0f, (h - 18.0f) / 2.0f, 18.0f, 18.0f);

    juce::Path mark;
    if (ok)
    {
        mark.startNewSubPath (25.0f, cy);
        mark.lineTo (27.8f, cy + 3.0f);
        mark.lineTo (33.2f, cy - 3.0f);
    }
    else
    {
        mark.startNewSubPath (25.6f, cy - 3.4f);
        mark.lineTo (32.4f, cy + 3.4f);
        mark.startNewSubPath (32.4f, cy - 3.4f);
        mark.lineTo (25.6f, cy + 3.4f);
    }
    g.setColour (Theme::Colours::white);
    g.strokePath (mark, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::getBodyFont (13.0f));
    g.drawText (name, juce::Rectangle<float> (50.0f, 5.0f, w - 62.0f, 18.0f), juce::Justification::centredLeft, true);

    g.setColour (ok ? Theme::Colours::textSecondary : Theme::Colours::errorRed.withAlpha ((juce::uint8) 0xd9));
    g.setFont (Theme::Fonts::getCaptionFont (11.0f));
    // Text starts at x = 50 and stops 12 px before the right edge. A message that is too long is
    // squeezed or shortened to fit the box.
    g.drawFittedText (message, juce::Rectangle<float> (50.0f, 23.0f, w - 62.0f, h - 27.0f).toNearestInt(),
                      juce::Justification::topLeft, 2);
}

SkinImportResultWindow::Content::Content (std::vector<SkinImportResultItem> r)
    : results (std::move (r)), okButton (TRANS ("OK"), nullptr, 0.0f)
{
    // Counted from the member, because the parameter r has already been moved from. Five results
    // with three successes give 3 and 2.
    int okCount = 0;
    for (const auto& item : results)
        okCount += item.ok ? 1 : 0;

    summary.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 13.0f));
    summary.setColour (juce::Label::textColourId, Theme::Colours::textTitle);
    summary.setText (TRANS ("ImportSummaryOk") + ": " + juce::String (okCount) + "    " + TRANS ("ImportSummaryFailed") + ": "
                         + juce::String ((int) results.size() - okCount),
                     juce::dontSendNotification);
    addAndMakeVisible (summary);

    rowHolder = std::make_unique<juce::Component>();
    for (const auto& item : results)
        rowHolder->addAndMakeVisible (rows.add (new SkinImportResultRow (item)));
    // false leaves ownership with rowHolder; true would have the viewport delete it as well.
    viewport.setViewedComponent (rowHolder.get(), false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    okButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    okButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    okButton.onClick = [this]
    {
        if (auto* window = findParentComponentOfClass<SkinImportResultWindow>())
            window->setVisible (false);
    };
    addAndMakeVisible (okButton);
}

SkinImportResultWindow::Content::~Content()
{
    // The viewport lets go of the holder before the rows and the holder are destroyed, so it never
    // points at a deleted component.
    viewport.setViewedComponent (nullptr, false);
    rows.clear();
}

void SkinImportResultWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::backgroundMain);
    g.setColour (Theme::Colours::separator);
    // y = 45 is the header height used in resized; change both together.
    g.fillRect (20, 45, getWidth() - 40, 1);
}

void SkinImportResultWindow::Content::resized()
{
    using namespace skinresult_detail;
    const int w = getWidth(), h = getHeight();
    // The jmin and jmax limits keep heights from going negative while the content is very small or
    // not yet sized: the header takes its share first, then the footer, and the list gets the
    // rest.
    const int headerH = juce::jmin (h, 45);
    summary.setBounds (20, 0, juce::jmax (w - 40, 0), headerH);

    const int footerH = juce::jmin (h - headerH, 58);
    viewport.setBounds (0, headerH, w, h - headerH - footerH);
    // Read after the viewport has its bounds. The scroll bar's thickness is always left free, so
    // rows keep their width whether or not the bar shows.
    const int rowWidth = viewport.getWidth() - viewport.getScrollBarThickness();
    rowHolder->setSize (rowWidth, juce::jmax (viewport.getHeight(), rowHeight * rows.size()));
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * i, rowWidth, rowHeight);

    // Centres the 100 px button in a 124 px strip at the right: at w = 480 it spans x 368 to 468.
    // In a 58 px footer it has 14 px above and below.
    const int m = juce::jmin (w, 124);
    okButton.setBounds (w - m + (m - 100) / 2, h - footerH + (footerH - 30) / 2, 100, 30);
}

SkinImportResultWindow::SkinImportResultWindow (std::vector<SkinImportResultItem> results)
    : juce::DocumentWindow (TRANS ("ImportResultsTitle"), Theme::Colours::backgroundMain, juce::DocumentWindow::closeButton)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (false);
    setUsingNativeTitleBar (false);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (36);

    // Taken before results is moved into the content, after which its size could no longer be
    // relied on.
    const int count = (int) results.size();
    content = std::make_unique<Content> (std::move (results));
    setContentNonOwned (content.get(), true);
    setSize (480, heightFor (count));
}

SkinImportResultWindow::~SkinImportResultWindow()
{
    // The base window must drop its pointer before the content is deleted, and the look and feel
    // is unset before that member is destroyed. The base destructor runs after the members are
    // gone, too late for either.
    clearContentComponent();
    content.reset();
    setLookAndFeel (nullptr);
}

int SkinImportResultWindow::heightFor (int resultCount)
{
    // The list part is held between 58 and 320 px. One result gives 58 + 142 = 200, five give 220
    // + 142 = 362, and from eight on (352, cut to 320) the height stays at 462 and the list
    // scrolls.
    return juce::jlimit (58, 320, skinresult_detail::rowHeight * resultCount) + 142;
}

void SkinImportResultWindow::closeButtonPressed()
{
    setVisible (false);
}
