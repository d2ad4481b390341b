// The login shells these tests start read the profile of a home folder of their own: the
// machine user's profile may run tools (a version manager's rehash, say) whose locks a killed
// shell would leave behind for every later shell.
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace
{
struct PrivateHome : ::testing::Environment
{
    std::unique_ptr<korvotest::TempDir> home;
    std::unique_ptr<korvotest::ScopedEnv> env;
    void SetUp() override
    {
        home = std::make_unique<korvotest::TempDir>();
        env = std::make_unique<korvotest::ScopedEnv> ("HOME", home->get().getFullPathName());
    }
    void TearDown() override
    {
        env.reset();
        home.reset();
    }
};

[[maybe_unused]] auto* const privateHome = ::testing::AddGlobalTestEnvironment (new PrivateHome());
} // namespace
