#include <gtest/gtest.h>
#include "KorvoPch.h"

namespace
{
// One message manager for the whole binary. No application object: under Xvfb
// JUCE then leaves X errors to our own handler instead of Xlib's exit().
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = nullptr;
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
