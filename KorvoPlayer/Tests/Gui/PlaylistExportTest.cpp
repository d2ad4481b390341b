#include <gtest/gtest.h>

#include "UI/Controls/NotificationManager.h"
#include "Support/TestUtil.h"
#include "UI/TrackList/PlaylistExport.h"
#include "Platform/FileDialog.h"

namespace
{
MusicFile track (const char* path, const char* title, const char* artist, double seconds)
{
    MusicFile t;
    t.filePath = juce::String::fromUTF8 (path);
    t.title = juce::String::fromUTF8 (title);
    t.artist = juce::String::fromUTF8 (artist);
    t.duration = seconds;
    return t;
}
} // namespace

TEST (PlaylistExport, BuildersWriteEachFormat)
{
    const juce::Array<MusicFile> tracks { track ("/m/a.flac", "Alpha", "Ann", 245.9), track ("/m/Bé ta.mp3", "", "", 3725.0),
                                          track ("/m/c.ogg", "Gamma, live", "Cy", 0.0) };
    struct Case
    {
        const char* what;
        PlaylistExport::ContentBuilder builder;
        juce::String expected, expectedEmpty;
    };
    const Case cases[] = {
        { "m3u", PlaylistExport::buildExportContentM3U,
          juce::String::fromUTF8 ("#EXTM3U\n#EXTINF:245,Ann - Alpha\n/m/a.flac\n#EXTINF:3725,Unknown - Bé ta\n/m/Bé ta.mp3\n"
                                  "#EXTINF:0,Cy - Gamma, live\n/m/c.ogg\n"),
          "#EXTM3U\n" },
        { "txt", PlaylistExport::buildExportContentTXT, juce::String::fromUTF8 ("/m/a.flac\n/m/Bé ta.mp3\n/m/c.ogg\n"), "" },
        { "detailed", PlaylistExport::buildExportContentDetailed,
          juce::String::fromUTF8 ("Alpha | Ann | 4:05 | /m/a.flac\nBé ta |  | 62:05 | /m/Bé ta.mp3\nGamma, live | Cy | 0:00 | /m/c.ogg\n"), "" },
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (c.builder (tracks), c.expected) << c.what;
        EXPECT_EQ (c.builder ({}), c.expectedEmpty) << c.what;
    }
}

TEST (PlaylistExport, FilesEndEveryLineInCrLfWithoutBomAndFailuresAreReported)
{
    korvotest::TempDir tmp;
    const juce::Array<MusicFile> tracks { track ("/m/ü.flac", "Ü", "A", 10.0) };
    int calls = 0;
    const PlaylistExport::TrackSource source = [&] { ++calls; return tracks; };

    const auto target = tmp.file ("out.m3u");
    target.replaceWithText ("old content that is longer than the new one");
    juce::Component owner;
    auto lastNotice = [] { auto h = NotificationManager::getInstance().getRecentMessages(); return h.empty() ? NotificationManager::HistoryEntry() : h.back(); };
    PlaylistExport::finishExport (&owner, target, source, PlaylistExport::buildExportContentM3U);
    EXPECT_EQ (calls, 1); // the tracks are read when the file was chosen
    EXPECT_EQ (lastNotice().type, NotificationToast::Style::Success);
    juce::MemoryBlock raw;
    target.loadFileAsData (raw);
    ASSERT_GT (raw.getSize(), 3u);
    EXPECT_NE ((juce::uint8) raw[0], 0xEF); // no byte-order mark
    EXPECT_EQ (std::string (static_cast<const char*> (raw.getData()), raw.getSize()),
               std::string ("#EXTM3U\r\n#EXTINF:10,A - \xc3\x9c\r\n/m/\xc3\xbc.flac\r\n"));

    // An empty export of the plain formats is an empty file.
    const auto empty = tmp.file ("empty.txt");
    PlaylistExport::finishExport (&owner, empty, [] { return juce::Array<MusicFile>(); }, PlaylistExport::buildExportContentTXT);
    EXPECT_TRUE (empty.existsAsFile());
    EXPECT_EQ (empty.getSize(), 0);

    // A target that cannot be written: the user is told, nothing is left behind.
    tmp.file ("plain-file").replaceWithText ("x");
    const auto blocked = tmp.file ("plain-file/out.txt"); // its folder is a file
    PlaylistExport::finishExport (&owner, blocked, source, PlaylistExport::buildExportContentTXT);
    EXPECT_FALSE (blocked.existsAsFile());
    EXPECT_EQ (lastNotice().type, NotificationToast::Style::Error);
    EXPECT_EQ (lastNotice().title, TRANS ("ExportFailed"));
    EXPECT_TRUE (lastNotice().message.contains (blocked.getFullPathName()));

    // Cancelled: nothing is read or written.
    PlaylistExport::finishExport (&owner, juce::File(), source, PlaylistExport::buildExportContentTXT);
    EXPECT_EQ (calls, 2);
}

// A name typed without an extension is saved with the format's, so that the import dialog
// (which lists list files only) offers it again; a name the user gave an extension is kept.
TEST (PlaylistExport, ANameTypedWithoutExtensionGetsTheFormats)
{
    korvotest::TempDir tmp;
    tmp.file ("taken.m3u").replaceWithText ("someone else's list");
    struct Case
    {
        const char* chosen;
        const char* patterns;
        const char* written;
    };
    const Case cases[] = {
        { "my favs", "*.m3u", "my favs.m3u" },
        { "my favs", "*.txt", "my favs.txt" },
        { "Hits vol. 2", "*.m3u", "Hits vol. 2.m3u" },
        { "list.m3u", "*.m3u", "list.m3u" },
        { "list.txt", "*.m3u", "list.txt" },
        { "list.M3U8", "*.m3u", "list.M3U8" },
        // Never over another file that the dialog did not ask about.
        { "taken", "*.m3u", "taken" },
        { "bare", "", "bare" },
        { "bare", "*.*", "bare" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (korvo::platform::FileDialog::withPatternExtension (tmp.file (c.chosen), c.patterns), tmp.file (c.written)) << c.chosen;
    EXPECT_EQ (korvo::platform::FileDialog::withPatternExtension (juce::File(), "*.m3u"), juce::File());

    // The export writes there, where the import dialog's filter lists the file.
    const juce::Array<MusicFile> tracks { track ("/m/#1 hash.flac", "One", "A", 1.0), track ("/m/Ü two.flac", "Two", "B", 2.0) };
    juce::Component owner;
    PlaylistExport::finishExport (&owner, korvo::platform::FileDialog::withPatternExtension (tmp.file ("round trip"), "*.m3u"),
                                  [&] { return tracks; }, PlaylistExport::buildExportContentM3U);
    const auto written = tmp.file ("round trip.m3u");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_FALSE (tmp.file ("round trip").exists());
    EXPECT_TRUE (juce::WildcardFileFilter ("*.txt;*.m3u", {}, {}).isFileSuitable (written));
}
