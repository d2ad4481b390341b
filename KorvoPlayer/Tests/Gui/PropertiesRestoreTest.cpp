#include <gtest/gtest.h>

#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/Properties/PropertiesWindowParts.h"

namespace propertiesrestore_test
{
// The window after a lookup replaced the title "Song (Live)" by "Song": both title editors
// (header and card) then carry a chip with the old title.
std::unique_ptr<PropertiesWindow> windowAfterLookup()
{
    MusicFile t;
    t.filePath = "/nowhere/song.mp3";
    t.title = "Song (Live)";
    t.artist = "Old Artist";
    t.album = "Album";
    t.trackNumber = "3";
    auto w = std::make_unique<PropertiesWindow> (PropertiesWindow::MusicFileData::fromTrack (t, {}, nullptr));
    w->releaseLookup = [] (const juce::String&, const juce::String&, MetadataAggregateManager::Callback cb)
    {
        AggTrack found;
        found.title = "Song";
        found.position = "3";
        UnifiedReleaseInfo r;
        r.title = "Album";
        r.artist = "Old Artist";
        r.hasMusicBrainz = true;
        r.media = { AggMedium { {}, {}, 1, { found } } };
        cb (r);
    };
    w->startEditing();
    w->fetchOnlineTags();
    return w;
}

PropertiesParts::MetadataOldValueChip* chipOf (PropertiesWindow& w, juce::TextEditor* editor)
{
    for (auto* c : w.getContent().getChildren())
        if (auto* chip = dynamic_cast<PropertiesParts::MetadataOldValueChip*> (c); chip != nullptr && chip->editor == editor)
            return chip;
    return nullptr;
}

void click (juce::Component& c)
{
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { 4.0f, 4.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                              0.0f, &c, &c, juce::Time::getCurrentTime(), { 4.0f, 4.0f }, juce::Time::getCurrentTime(), 1, false);
    c.mouseUp (e);
}
} // namespace propertiesrestore_test

// Restoring the old title from either title editor's chip shows it in both editors, and it is
// the text a save takes.
TEST (PropertiesWindow, RestoringAPreviousValueShowsInBothTitleEditorsAndIsSaved)
{
    using namespace propertiesrestore_test;
    for (const bool fromHeader : { true, false })
    {
        SCOPED_TRACE (fromHeader ? "header chip" : "card chip");
        auto w = windowAfterLookup();
        auto* header = w->getHeaderEditor ("title");
        auto* card = w->getFieldEditor ("title");
        ASSERT_NE (header, nullptr);
        ASSERT_NE (card, nullptr);
        ASSERT_NE (header, card);
        ASSERT_EQ (card->getText(), "Song");
        ASSERT_EQ (header->getText(), "Song");

        auto* chip = chipOf (*w, fromHeader ? header : card);
        ASSERT_NE (chip, nullptr);
        click (*chip);

        EXPECT_EQ (header->getText(), "Song (Live)");
        EXPECT_EQ (card->getText(), "Song (Live)");
        EXPECT_EQ (w->getFieldValue ("title", {}), "Song (Live)");
    }
}
