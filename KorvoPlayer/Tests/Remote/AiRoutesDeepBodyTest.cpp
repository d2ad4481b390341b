// The recommendation routes' bodies over loopback against the real server and engine: a body
// nested past the bound is refused, as every other route's, before the framework's recursive
// parser sees it (the routes' size limit lets through 4,000 levels).
#include "RemoteRig.h"
#include "AI/AIRecommendationEngine.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace airoutesdeepbodytest
{
std::string arrays (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); }

TEST (AiRoutesDeepBody, NestedBodiesGet400AndTheServerGoesOn)
{
    AIRecommendationEngine engine;
    RemoteRig rig { false };
    rig.server.aiEngine = &engine;
    rig.server.start (0);

    struct Case { const char* target; std::string body; };
    const Case cases[] = {
        { "/api/v1/ai/profile", arrays (4000) },
        { "/api/v1/ai/recommendations", "{\"title\":" + arrays (4000) + "}" },
        { "/api/v1/ai/play", "{\"track_id\":" + arrays (remote::maxBodyDepth) + "}" },
    };
    for (const auto& c : cases)
    {
        const auto r = send (rig.port(), "POST", c.target, c.body);
        EXPECT_EQ (r.status, 400) << c.target;
        EXPECT_EQ (r.message(), "Invalid JSON body: JSON nested deeper than " + juce::String (remote::maxBodyDepth) + " levels") << c.target;
    }
    EXPECT_FALSE (engine.requestInProgress.load());
    EXPECT_EQ (send (rig.port(), "POST", "/api/v1/ai/play", "{\"track_id\":\"zz\"}").status, 404);
}
} // namespace airoutesdeepbodytest
