// The searches TheAudioDB answered with nothing are remembered across a restart: the player's
// quit runs no destructor, so its own fast exit has to write the clients' tables of them.
#include "Core/OnlineFake.h"
#include "Gui/WindowTestKit.h"
#include "Online/AudioDbClient.h"
#include "UI/Shell/MainComponent.h"

#include <gtest/gtest.h>

namespace audiodbquit
{
TEST (AudioDbQuit, EmptySearchesOutliveTheQuit)
{
    korvotest::TempDir tmp;
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);
    AudioDbClient::getCacheDirectory().deleteRecursively();

    korvotest::OnlineFake fake;
    fake.json ("/api/v1/json/2/search.php", R"({"artists":null})");
    const auto base = juce::String (fake.url()) + "/api/v1/json/2";
    const auto tableFile = AudioDbClient::getCacheDirectory().getChildFile ("null_responses.txt");
    const auto key = AudioDbClient::createCacheKey ("artist", "Nobody Known");
    {
        // One as the now-playing page and the banners hold; it is still alive as the player quits.
        AudioDbClient client (base);
        EXPECT_TRUE (client.searchArtist ("Nobody Known").isEmpty());
        ASSERT_EQ (fake.requests().size(), 1u);

        mc->prepareForFastExit();
        EXPECT_TRUE (tableFile.loadFileAsString().contains (key + " ")) << tableFile.loadFileAsString();

        // The restarted player's client knows the search found nothing and does not ask again.
        AudioDbClient afterRestart (base);
        EXPECT_TRUE (afterRestart.searchArtist ("Nobody Known").isEmpty());
        EXPECT_EQ (fake.requests().size(), 1u);
    }

    AudioDbClient::getCacheDirectory().deleteRecursively();
    korvotest::closeWindowOver (mc, previousData);
}
} // namespace audiodbquit
