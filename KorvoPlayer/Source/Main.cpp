#include "KorvoPlayerApplication.h"
#include "CommandLine.h"
#include "Platform/DBus.h"
#include "Platform/PlatformUtils.h"
#include "Utils/AppPaths.h"

namespace
{
juce::JUCEApplicationBase* createKorvoPlayerApplication() { return new KorvoPlayerApplication(); }
} // namespace

int main (int argc, char* argv[])
{
    // Before any library could look for a session bus.
    korvo::dbus::disableAutolaunchWithoutSessionBus();

    // A later start hands its command line to the running instance and leaves before it opens
    // any window.
    juce::StringArray given;
    for (int i = 1; i < argc; ++i)
        given.add (juce::String::fromUTF8 (argv[i]));

    switch (CommandLine::informationRequested (given))
    {
        case CommandLine::Information::usage:
            std::cout << CommandLine::usageText() << std::flush;
            return 0;
        case CommandLine::Information::version:
            std::cout << CommandLine::versionText() << std::endl;
            return 0;
        case CommandLine::Information::none:
            break;
    }

    // A desktop command or an option the player does not have: said here, and nothing is handed
    // over (the running player would only have come forward).
    if (const auto unknown = CommandLine::unknownDesktopCommand (given))
    {
        std::cerr << CommandLine::unknownCommandText (*unknown) << std::endl;
        return 2;
    }
    if (const auto unknown = CommandLine::unknownOption (given))
    {
        std::cerr << CommandLine::unknownOptionText (*unknown) << std::endl;
        return 2;
    }

    if (const auto link = CommandLine::unsupportedLink (given))
    {
        std::cerr << CommandLine::unsupportedLinkText (*link) << std::endl;
        return 2;
    }

    {
        std::vector<std::string> raw (argv + 1, argv + argc);
        if (const auto name = CommandLine::nonUtf8Argument (raw))
        {
            std::cerr << CommandLine::nonUtf8ArgumentText (*name) << std::endl;
            return 2;
        }
    }

    // Paths are taken against this process's folder: the running player that may receive them
    // has its own.
    const auto arguments = CommandLine::resolveRelativePaths (given, juce::File::getCurrentWorkingDirectory());

    switch (PlatformUtils::claimSingleInstance (CommandLine::joinArguments (arguments)))
    {
        case SingleInstanceChannel::Outcome::handedOver:
            return 0;
        case SingleInstanceChannel::Outcome::handOverFailed:
        case SingleInstanceChannel::Outcome::quitting:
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

    // Only the one running player moves an old install's files into their kinds' folders,
    // before anything reads or writes them.
    AppPaths::prepareAtStart();

    std::vector<std::string> resolved { argv[0] };
    for (const auto& a : arguments)
        resolved.push_back (a.toStdString());
    std::vector<const char*> resolvedArgv;
    for (const auto& a : resolved)
        resolvedArgv.push_back (a.c_str());
    resolvedArgv.push_back (nullptr);

    juce::JUCEApplicationBase::createInstance = &createKorvoPlayerApplication;
    return juce::JUCEApplicationBase::main ((int) resolved.size(), resolvedArgv.data());
}
