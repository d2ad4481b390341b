#include "KorvoPlayerApplication.h"
#include "CommandLine.h"
#include "Platform/PlatformUtils.h"

namespace
{
juce::JUCEApplicationBase* createKorvoPlayerApplication() { return new KorvoPlayerApplication(); }
} // namespace

int main (int argc, char* argv[])
{
    // A later start hands its command line to the running instance and leaves before it opens
    // any window.
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    switch (PlatformUtils::claimSingleInstance (CommandLine::joinArguments (arguments)))
    {
        case SingleInstanceChannel::Outcome::handedOver:
            return 0;
        case SingleInstanceChannel::Outcome::handOverFailed:
            std::cerr << "KorvoPlayer is running but did not take the request: "
                      << PlatformUtils::getSingleInstanceError() << std::endl;
            return 1;
        case SingleInstanceChannel::Outcome::unavailable:
            std::cerr << "KorvoPlayer: starting without second-start hand-over: "
                      << PlatformUtils::getSingleInstanceError() << std::endl;
            break;
        case SingleInstanceChannel::Outcome::primary:
            break;
    }

    juce::JUCEApplicationBase::createInstance = &createKorvoPlayerApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
