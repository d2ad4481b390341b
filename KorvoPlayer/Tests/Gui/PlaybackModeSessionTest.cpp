// The play order the user chose (Random, Repeat One) comes back at the next start, also after a
// kill without a quit, and the window's mode button shows it.

#include "Gui/WindowTestKit.h"
#include "UI/Shell/SessionManager.h"
#include "Utils/SharedSettings.h"

#include <array>

using korvotest::runMessageLoopUntil;

namespace playbackmodesessiontest
{
// A value as the settings file on disk holds it ("" when the file or the key is not there).
juce::String valueOnDisk (const juce::File& file, const juce::String& key)
{
    if (auto xml = juce::parseXML (file))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return value->getStringAttribute ("val");
    return {};
}

// Runs the loop until what was posted before this call has run (the engine's notices).
bool deliverPosted()
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([&] { return *delivered; }, 5000);
}

// What the bottom bar's mode button shows once the engine's notices have reached it.
juce::Image modeIconOf (MainComponent& mc)
{
    EXPECT_TRUE (deliverPosted());
    auto& button = mc.getBottomBar().modeButton;
    return button.createComponentSnapshot (button.getLocalBounds(), false);
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.isNull())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                return false;
    return true;
}

// The button's picture for each mode, set in this window after the restore was looked at.
std::array<juce::Image, 3> modeIcons (MainComponent& mc)
{
    std::array<juce::Image, 3> icons;
    auto& engine = mc.getPlaybackEngine();
    for (int mode : { 0, 1, 2 })
    {
        engine.setPlaybackMode ((PlaybackEngine::PlaybackMode) mode);
        icons[(size_t) mode] = modeIconOf (mc);
    }
    return icons;
}

struct Start
{
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;

    bool over (const juce::File& data)
    {
        mc = korvotest::makeWindowOver (data, previousData);
        return mc != nullptr && runMessageLoopUntil ([&] { return mc->isSessionRestored(); }, 20000);
    }
    ~Start()
    {
        if (mc != nullptr)
            korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
    }
};
} // namespace playbackmodesessiontest

namespace pms = playbackmodesessiontest;

TEST (PlaybackModeSession, TheModeSetInTheWindowComesBackAfterAKillAndTheButtonShowsIt)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    const auto data = tmp.file ("data");
    SharedSettings::shutdown();

    juce::MemoryBlock keptOnDisk;
    juce::File settingsFile;
    {
        pms::Start first;
        ASSERT_TRUE (first.over (data));
        settingsFile = SharedSettings::makeOptions().getDefaultFile();
        auto& engine = first.mc->getPlaybackEngine();
        ASSERT_EQ (engine.playbackMode, PlaybackEngine::Sequential);
        // Two clicks: Random, then Repeat One, each stored as it is chosen.
        for (const auto mode : { PlaybackEngine::Random, PlaybackEngine::RepeatOne })
        {
            SCOPED_TRACE (mode);
            first.mc->getBottomBar().modeButton.triggerClick();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.playbackMode == mode; }, 5000));
            auto* settings = SharedSettings::getAppProperties().getUserSettings();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return settings->getIntValue (SessionManager::playbackModeKey, -1) == mode; }, 5000))
                << settings->getValue (SessionManager::playbackModeKey);
        }
        // No quit: the store's own save timer writes it; a kill -9 now leaves this file.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return pms::valueOnDisk (settingsFile, SessionManager::playbackModeKey) == "2"; },
                                          SharedSettings::millisecondsBeforeSaving + 10000))
            << settingsFile.loadFileAsString();
        ASSERT_TRUE (settingsFile.loadFileAsData (keptOnDisk));
    }
    // What the window's end wrote is not what a killed player leaves.
    ASSERT_TRUE (settingsFile.replaceWithData (keptOnDisk.getData(), keptOnDisk.getSize()));

    pms::Start second;
    ASSERT_TRUE (second.over (data));
    EXPECT_EQ (second.mc->getPlaybackEngine().playbackMode, PlaybackEngine::RepeatOne);
    const auto restoredIcon = pms::modeIconOf (*second.mc);
    const auto icons = pms::modeIcons (*second.mc);
    EXPECT_FALSE (pms::samePixels (icons[0], icons[2])) << "the button shows no difference between the modes";
    EXPECT_TRUE (pms::samePixels (restoredIcon, icons[2])) << "the button does not show Repeat One";
}

// What the next start makes of the stored value: a mode, or Sequential for anything else.
TEST (PlaybackModeSession, StoredValuesThatAreNoModeLeaveSequential)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    struct Case
    {
        const char* stored; // null: no value
        int expected;
    };
    const Case cases[] = { { "1", PlaybackEngine::Random }, { "2", PlaybackEngine::RepeatOne }, { "0", PlaybackEngine::Sequential },
                           { "3", PlaybackEngine::Sequential }, { "-1", PlaybackEngine::Sequential }, { "99999999999", PlaybackEngine::Sequential },
                           { "random", PlaybackEngine::Sequential }, { "1.5", PlaybackEngine::Sequential }, { nullptr, PlaybackEngine::Sequential } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "no value");
        korvotest::TempDir tmp;
        const auto data = tmp.file ("data");
        SharedSettings::shutdown();
        {
            juce::File previous = AppPaths::getDataFolder();
            AppPaths::setDataFolderOverride (data);
            auto* settings = SharedSettings::getAppProperties().getUserSettings();
            ASSERT_NE (settings, nullptr);
            if (c.stored != nullptr)
                settings->setValue (SessionManager::playbackModeKey, c.stored);
            ASSERT_TRUE (settings->saveIfNeeded());
            SharedSettings::shutdown();
            AppPaths::setDataFolderOverride (previous);
        }
        pms::Start start;
        ASSERT_TRUE (start.over (data));
        EXPECT_EQ (start.mc->getPlaybackEngine().playbackMode, c.expected);
        const auto restoredIcon = pms::modeIconOf (*start.mc);
        const auto icons = pms::modeIcons (*start.mc);
        EXPECT_TRUE (pms::samePixels (restoredIcon, icons[(size_t) c.expected]));
    }
}
