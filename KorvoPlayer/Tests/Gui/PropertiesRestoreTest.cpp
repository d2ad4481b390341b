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

// A title longer than its field shows its beginning in both title editors, also after a lookup
// filled it in; the fields showed the tail of the text.
TEST (PropertiesWindow, ALongValueShowsItsStartInItsEditor)
{
    using namespace propertiesrestore_test;
    auto w = windowAfterLookup();
    const juce::String longTitle ("Sine Four (Remastered Deluxe Edition With Bonus Material And Even More Words)");
    w->getFieldEditor ("title")->setText (longTitle, true);
    w->setSize (w->getWidth() + 40, w->getHeight()); // a rebuild, as after a lookup or a chosen cover
    for (auto* editor : { w->getHeaderEditor ("title"), w->getFieldEditor ("title") })
    {
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getText(), longTitle);
        ASSERT_GT (editor->getTextWidth(), editor->getWidth()) << "the title must be longer than its field";
        const auto first = editor->getTextBounds ({ 0, 1 }).getBounds();
        EXPECT_GE (first.getX(), 0) << editor->getName();
        EXPECT_LT (first.getRight(), editor->getWidth()) << editor->getName();
    }
}
