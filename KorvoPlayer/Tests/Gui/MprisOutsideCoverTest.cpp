// A file from outside the library, opened as a second start opens it, shows its embedded cover in
// the window; the desktop's media controls get the same cover as a file of the cover cache.
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/PrivateBus.h"
#include "Library/CoverProvider.h"
#include "Platform/Bridges/MediaTransportControls.h"

using korvo::dbus::Message;
using korvotest::PrivateBus;
using korvotest::runMessageLoopUntil;

namespace mprisoutsidecover_detail
{
constexpr const char* mprisName = PlatformUtils::SystemMediaTransportControls::busName;
constexpr const char* mprisPath = PlatformUtils::SystemMediaTransportControls::objectPath;
constexpr const char* playerIface = PlatformUtils::SystemMediaTransportControls::playerInterface;

// An 8 s FLAC; with `colour` set it carries a 64 x 64 PNG cover of that colour.
juce::File writeFlac (const juce::File& f, const juce::String& title, const char* colour)
{
    juce::String command ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=8 ");
    if (colour != nullptr)
        command << "-f lavfi -i color=c=" << colour << ":s=64x64:d=1 -frames:v 1 -map 0:a -map 1:v -c:v png -disposition:v attached_pic ";
    command << "-c:a flac -metadata title=\"" << title << "\" -metadata artist=Outsider -metadata album=\"" << title
            << " LP\" '" << f.getFullPathName() << "'";
    EXPECT_EQ (korvotest::runCommand (command), 0) << command;
    return f;
}

// The window over a data folder of its own, on a session bus of the test's own.
class MprisOutsideCover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bus.isRunning());
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
    }

    void TearDown() override
    {
        if (mc != nullptr)
            mc->getPlaybackEngine().stop();
        korvotest::closeWindowOver (mc, previousData);
    }

    PrivateBus bus;
    korvotest::TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};
} // namespace mprisoutsidecover_detail

using mprisoutsidecover_detail::MprisOutsideCover;

TEST_F (MprisOutsideCover, AFileFromOutsideTheLibraryGivesItsEmbeddedCoverAsArtUrl)
{
    using namespace mprisoutsidecover_detail;
    ASSERT_EQ (korvotest::runCommand ("command -v ffmpeg > /dev/null"), 0) << "ffmpeg missing (scripts/setup.sh)";
    const auto outside = tmp.file ("elsewhere");
    outside.createDirectory();
    const auto covered = writeFlac (outside.getChildFile ("covered.flac"), "Covered Song", "red");
    const auto bare = writeFlac (outside.getChildFile ("bare.flac"), "Bare Song", nullptr);

    auto& engine = mc->getPlaybackEngine();
    const auto cacheFolder = CoverProvider::getCacheDirectory();
    ASSERT_TRUE (cacheFolder.isAChildOf (tmp.get()));
    ASSERT_EQ (cacheFolder.getNumberOfChildFiles (juce::File::findFiles), 0);

    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    juce::StringArray signalledArt; // the art of each Metadata change desktops were sent
    korvo::dbus::Error error;
    ASSERT_TRUE (client->subscribe ({}, mprisPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", [&] (const Message& m)
    {
        const auto args = m.arguments();
        if (args.size() >= 2 && args[0].text == playerIface)
            if (auto* md = args[1].find ("Metadata"))
            {
                auto* url = md->find ("mpris:artUrl");
                signalledArt.add (url != nullptr ? url->text : juce::String());
            }
    }, error));
    const auto metadata = [&] { return PrivateBus::getProperty (*client, mprisName, mprisPath, playerIface, "Metadata"); };
    const auto textOf = [] (const korvo::dbus::Value& md, const char* key) { auto* v = md.find (key); return v != nullptr ? v->text : juce::String(); };

    // As a second start opens it: not in the library, its picture only inside the file.
    mc->openAndPlayFile (covered.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == covered.getFullPathName(); }, 10000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getCurrentAlbumArt().isValid(); }, 10000)) << "the window shows no cover";
    juce::String art;
    ASSERT_TRUE (runMessageLoopUntil ([&] { art = textOf (metadata(), "mpris:artUrl"); return art.isNotEmpty(); }, 10000))
        << "no mpris:artUrl for the playing file";
    EXPECT_EQ (textOf (metadata(), "xesam:title"), "Covered Song");
    const auto artFile = juce::URL (art).getLocalFile();
    EXPECT_TRUE (art.startsWith ("file://")) << art;
    EXPECT_EQ (artFile.getParentDirectory(), cacheFolder) << art;
    EXPECT_TRUE (artFile.hasFileExtension ("jpg")) << art;
    const auto picture = juce::ImageFileFormat::loadFrom (artFile);
    ASSERT_TRUE (picture.isValid()) << art;
    EXPECT_EQ (picture.getWidth(), 64);
    const auto centre = picture.getPixelAt (32, 32);
    EXPECT_GT (centre.getRed(), 200);
    EXPECT_LT (centre.getGreen(), 60);
    EXPECT_LT (centre.getBlue(), 60);
    // Desktops that follow the signals learn it as well, without asking.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return signalledArt.contains (art); }, 5000)) << signalledArt.joinIntoString (" | ");
    // Written whole under its name: nothing half-written stays beside it.
    EXPECT_EQ (cacheFolder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // The next file has no cover: the last one's does not stay on.
    mc->openAndPlayFile (bare.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return textOf (metadata(), "xesam:title") == "Bare Song"; }, 10000));
    const auto bareMetadata = metadata();
    EXPECT_EQ (bareMetadata.find ("mpris:artUrl"), nullptr) << textOf (bareMetadata, "mpris:artUrl");
    EXPECT_EQ (cacheFolder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // Back to the covered file: the stored cover comes with its title.
    mc->openAndPlayFile (covered.getFullPathName());
    korvo::dbus::Value again;
    ASSERT_TRUE (runMessageLoopUntil ([&] { again = metadata(); return textOf (again, "xesam:title") == "Covered Song"; }, 10000));
    EXPECT_EQ (textOf (again, "mpris:artUrl"), art);
}
