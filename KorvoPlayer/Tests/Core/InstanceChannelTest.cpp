#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Platform/PlatformUtils.h"
#include "Platform/SingleInstanceChannel.h"

#include <csignal>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
// A later start's hand-over, made off the message thread: the listener confirms only once this
// process's message thread has taken the text, so the loop runs meanwhile.
SingleInstanceChannel::Outcome sendWhileTheLoopRuns (const juce::File& path, const juce::String& text, juce::String& error)
{
    auto sent = std::async (std::launch::async, [&]
    {
        bool nobody = false;
        return SingleInstanceChannel::sendToRunningInstance (path, text, 5000, error, nobody);
    });
    runMessageLoopUntil ([&] { return sent.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 30000);
    return sent.get();
}
} // namespace

TEST (InstanceChannel, SecondStartHandsItsCommandLineToTheFirst)
{
    TempDir tmp;
    const auto path = tmp.file ("k.sock");

    SingleInstanceChannel first (path);
    ASSERT_EQ (first.claimOrHandOver ("first"), SingleInstanceChannel::Outcome::primary) << first.getLastError();

    juce::StringArray received;
    first.setMessageHandler ([&] (const juce::String& text) { received.add (text); });

    const juce::String text = "\"/music/a b.flac\" magnet:?xt=urn:btih:\xc3\xa9";
    SingleInstanceChannel second (path);
    auto claimed = std::async (std::launch::async, [&] { return second.claimOrHandOver (text); });
    runMessageLoopUntil ([&] { return claimed.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 30000);
    EXPECT_EQ (claimed.get(), SingleInstanceChannel::Outcome::handedOver) << second.getLastError();
    EXPECT_FALSE (second.isListening());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return received.size() == 1; }, 5000));
    EXPECT_EQ (received[0], text);

    first.close();
    EXPECT_FALSE (path.exists());
}

TEST (InstanceChannel, TextsBeforeTheHandlerWaitAndKeepTheirOrder)
{
    TempDir tmp;
    const auto path = tmp.file ("k.sock");
    SingleInstanceChannel first (path);
    ASSERT_EQ (first.claimOrHandOver ({}), SingleInstanceChannel::Outcome::primary);

    for (auto t : { "one", "two", "" })
    {
        juce::String error;
        bool nobody = false;
        EXPECT_EQ (SingleInstanceChannel::sendToRunningInstance (path, t, 2000, error, nobody),
                   SingleInstanceChannel::Outcome::handedOver) << error;
    }

    juce::StringArray received;
    first.setMessageHandler ([&] (const juce::String& text) { received.add (text); });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ (received, juce::StringArray ({ "one", "two", "" }));
}

TEST (InstanceChannel, StaleSocketIsTakenOverAndForeignFilesAreLeftAlone)
{
    TempDir tmp;
    const auto path = tmp.file ("k.sock");

    // A socket file whose owner died: nobody accepts on it.
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy (addr.sun_path, path.getFullPathName().toRawUTF8());
        ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)), 0);
        ::close (fd);
    }
    ASSERT_TRUE (path.exists());
    {
        SingleInstanceChannel c (path);
        EXPECT_EQ (c.claimOrHandOver ("x"), SingleInstanceChannel::Outcome::primary) << c.getLastError();
    }

    // A plain file in its place is not ours to delete: run without hand-over.
    path.replaceWithText ("not a socket");
    SingleInstanceChannel c (path);
    EXPECT_EQ (c.claimOrHandOver ("x"), SingleInstanceChannel::Outcome::unavailable);
    EXPECT_EQ (path.loadFileAsString(), "not a socket");
}

TEST (InstanceChannel, MalformedPeersDoNotReachTheHandler)
{
    TempDir tmp;
    const auto path = tmp.file ("k.sock");
    SingleInstanceChannel first (path);
    ASSERT_EQ (first.claimOrHandOver ({}), SingleInstanceChannel::Outcome::primary);
    juce::StringArray received;
    first.setMessageHandler ([&] (const juce::String& text) { received.add (text); });

    // Wrong magic, then a huge announced length: both dropped without an answer.
    for (const std::string& junk : { std::string ("GET / HTTP/1.0\r\n\r\n"), std::string ("KVP1\xff\xff\xff\xff", 8) })
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy (addr.sun_path, path.getFullPathName().toRawUTF8());
        ASSERT_EQ (::connect (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)), 0);
        ASSERT_EQ (::send (fd, junk.data(), junk.size(), MSG_NOSIGNAL), (ssize_t) junk.size());
        char ack = 0;
        EXPECT_LE (::recv (fd, &ack, 1, 0), 0);
        ::close (fd);
    }

    // The listener still serves a proper hand-over afterwards.
    juce::String error;
    EXPECT_EQ (sendWhileTheLoopRuns (path, "ok", error), SingleInstanceChannel::Outcome::handedOver) << error;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return received.size() == 1; }, 5000));
    EXPECT_EQ (received, juce::StringArray ({ "ok" }));
}

// The message thread is busy (here: in the sender's own wait) and never takes the text before
// the sender gives up: no confirmation, and the text is not acted on when the loop runs again,
// though its message was posted before the next start's.
TEST (InstanceChannel, ATextTheMessageThreadDidNotTakeIsNeitherConfirmedNorActedOn)
{
    TempDir tmp;
    const auto path = tmp.file ("k.sock");
    SingleInstanceChannel first (path);
    ASSERT_EQ (first.claimOrHandOver ({}), SingleInstanceChannel::Outcome::primary);
    juce::StringArray received;
    first.setMessageHandler ([&] (const juce::String& text) { received.add (text); });

    juce::String error;
    bool nobody = false;
    EXPECT_EQ (SingleInstanceChannel::sendToRunningInstance (path, "while busy", 1000, error, nobody),
               SingleInstanceChannel::Outcome::handOverFailed);

    EXPECT_EQ (sendWhileTheLoopRuns (path, "next", error), SingleInstanceChannel::Outcome::handedOver) << error;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return received.contains ("next"); }, 5000));
    EXPECT_EQ (received, juce::StringArray ({ "next" }));
}

// A process that is quitting takes nothing: a start is told so, and one that claims waits until
// the socket has gone and then is the listener itself.
TEST (InstanceChannel, AQuittingInstanceTakesNothingAndALaterStartTakesOverOnceItIsGone)
{
    TempDir tmp;
    const auto path = tmp.file ("k.sock");
    auto first = std::make_unique<SingleInstanceChannel> (path);
    ASSERT_EQ (first->claimOrHandOver ({}), SingleInstanceChannel::Outcome::primary);
    juce::StringArray received;
    first->setMessageHandler ([&] (const juce::String& text) { received.add (text); });
    first->refuseFromNowOn();

    juce::String error;
    bool nobody = false;
    EXPECT_EQ (SingleInstanceChannel::sendToRunningInstance (path, "during the quit", 5000, error, nobody),
               SingleInstanceChannel::Outcome::quitting) << error;

    SingleInstanceChannel second (path);
    auto claimed = std::async (std::launch::async, [&] { return second.claimOrHandOver ("after the quit"); });
    EXPECT_EQ (claimed.wait_for (std::chrono::milliseconds (500)), std::future_status::timeout)
        << "a start ended while the quitting instance still held the socket";

    first.reset();
    ASSERT_EQ (claimed.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_EQ (claimed.get(), SingleInstanceChannel::Outcome::primary) << second.getLastError();
    EXPECT_TRUE (second.isListening());
    EXPECT_TRUE (path.exists());

    EXPECT_TRUE (korvotest::runPostedMessages());
    EXPECT_TRUE (received.isEmpty()) << received.joinIntoString (", ");
}

TEST (InstanceChannel, SocketPathFollowsTheRuntimeFolder)
{
    const auto before = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    TempDir tmp;
    const auto run = tmp.file ("run");
    run.createDirectory();
    ::chmod (run.getFullPathName().toRawUTF8(), 0700);

    ::setenv ("XDG_RUNTIME_DIR", run.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (SingleInstanceChannel::defaultSocketPath(), run.getChildFile ("korvoplayer.sock"));

    // A folder others can read is not a runtime folder: per-user name in /tmp instead.
    ::chmod (run.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (SingleInstanceChannel::defaultSocketPath().getFullPathName(), "/tmp/korvoplayer-" + juce::String ((int) getuid()) + ".sock");

    ::unsetenv ("XDG_RUNTIME_DIR");
    EXPECT_EQ (SingleInstanceChannel::defaultSocketPath().getParentDirectory(), juce::File ("/tmp"));

    if (before.isNotEmpty())
        ::setenv ("XDG_RUNTIME_DIR", before.toRawUTF8(), 1);
}

TEST (PlatformUtils, TerminationSignalBecomesAMessage)
{
    int calls = 0;
    PlatformUtils::installTerminationHandler ([&] { ++calls; });
    ::raise (SIGTERM);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return calls == 1; }, 5000));
    PlatformUtils::removeTerminationHandler();
    EXPECT_EQ (calls, 1);
}

TEST (PlatformUtils, DefaultPlayerAnswerAndDesktopEntry)
{
    EXPECT_TRUE (PlatformUtils::isOurDesktopId ("korvoplayer.desktop\n"));
    EXPECT_TRUE (PlatformUtils::isOurDesktopId ("  KorvoPlayer.desktop  "));
    EXPECT_FALSE (PlatformUtils::isOurDesktopId ("vlc.desktop\n"));
    EXPECT_FALSE (PlatformUtils::isOurDesktopId (""));
    EXPECT_FALSE (PlatformUtils::isOurDesktopId ("xkorvoplayer.desktop"));

    const auto entry = PlatformUtils::buildDesktopEntry (juce::File ("/opt/My Apps/$bin/Korvo\"Player"));
    EXPECT_TRUE (entry.contains ("MimeType=x-scheme-handler/korvoplayer;"));
    // Quoted for the Exec rules, then each backslash doubled for the entry's string rules.
    EXPECT_TRUE (entry.contains ("Exec=\"/opt/My Apps/\\\\$bin/Korvo\\\\\"Player\" %U\n")) << entry;

    TempDir tmp;
    const auto before = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    ::setenv ("XDG_DATA_HOME", tmp.get().getFullPathName().toRawUTF8(), 1);
    juce::String error;
    EXPECT_TRUE (PlatformUtils::installDesktopEntry (juce::File ("/usr/bin/korvo"), error)) << error;
    EXPECT_TRUE (tmp.file ("applications/korvoplayer.desktop").loadFileAsString().contains ("Exec=/usr/bin/korvo %U")); // a plain path stays unquoted: xdg-open reads only that
    if (before.isNotEmpty())
        ::setenv ("XDG_DATA_HOME", before.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_DATA_HOME");
}

// Saying yes (first-run question or settings switch) makes the desktop open audio with us.
TEST (PlatformUtils, RegisteringMakesTheDesktopAnswerWithOurEntry)
{
    if (korvotest::runCommand ("command -v xdg-mime >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    TempDir tmp;
    const juce::StringArray names { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP" };
    juce::StringArray saved;
    for (auto& name : names)
        saved.add (juce::SystemStats::getEnvironmentVariable (name, {}));
    ::setenv ("XDG_DATA_HOME", tmp.file ("data").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", tmp.file ("config").getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CURRENT_DESKTOP"); // the plain freedesktop lists, whatever desktop runs the tests
    tmp.file ("config").createDirectory();

    // The desktop's own answer, asked without the player's short time bound (xdg-mime is a
    // shell script: slow on a loaded machine).
    const auto desktopAnswer = []
    {
        juce::ChildProcess query;
        if (! query.start (juce::StringArray { "xdg-mime", "query", "default", "audio/flac" }, juce::ChildProcess::wantStdOut))
            return juce::String();
        return query.readAllProcessOutput();
    };
    EXPECT_FALSE (PlatformUtils::isOurDesktopId (desktopAnswer()));
    juce::String error;
    EXPECT_TRUE (PlatformUtils::registerAsDefaultPlayer (error)) << error;
    EXPECT_TRUE (PlatformUtils::isOurDesktopId (desktopAnswer()));
    EXPECT_TRUE (tmp.file ("config/mimeapps.list").loadFileAsString().contains ("audio/flac=korvoplayer.desktop"));

    for (int i = 0; i < names.size(); ++i)
        if (saved[i].isNotEmpty())
            ::setenv (names[i].toRawUTF8(), saved[i].toRawUTF8(), 1);
        else
            ::unsetenv (names[i].toRawUTF8());
}
