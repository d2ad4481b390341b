#include "WebTestSupport.h"
#include "Audio/StreamServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace artcachedamaged
{
namespace W = WebViewPageSetup;

// A cache entry is only ever what a download stored: a regular file no larger than one image
// download. Anything else under an entry's name is damaged: it is never read whole, never
// waited on, and the image is downloaded again in its place.
TEST (ArtCacheDamagedEntry, IsDownloadedAgainWithoutWaitingOrReadingItWhole)
{
    korvotest::TempDir temp;
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    const korvotest::ScopedEnv configured ("KORVO_AUDIODB_BASE_URL", server.url (""));
    W::ArtCache cache ({ temp.file ("artcache"), [] { return (juce::uint32) 1000; }, 15000 });
    temp.file ("artcache").createDirectory();

    const struct
    {
        const char* name;
        std::function<bool (const juce::File&)> damage;
    } cases[] = {
        { "a pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "larger than any download",
          [] (const juce::File& f)
          {
              juce::FileOutputStream out (f);
              const juce::MemoryBlock junk ((size_t) W::pageFetchMaxBinaryBytes + 1, true);
              return out.openedOk() && out.write (junk.getData(), junk.getSize());
          } },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto path = "/img" + juce::String ((int) i) + ".jpg";
        juce::MemoryBlock image (1000, false);
        image.fillWith ((juce::uint8) ('a' + i));
        korvotest::StreamRoute route;
        route.body = image;
        route.contentType = "image/jpeg";
        route.sendContentLength = true;
        server.setRoute (path, route);

        const auto url = server.url (path);
        const auto entry = temp.file ("artcache").getChildFile (W::artCacheFileName (url));
        ASSERT_TRUE (cases[i].damage (entry)) << cases[i].name;

        auto reply = std::make_shared<juce::var>();
        auto done = std::make_shared<juce::WaitableEvent>();
        std::thread worker ([&cache, url, reply, done]
                            {
                                *reply = cache.fetch (url, {});
                                done->signal();
                            });
        const bool answered = done->wait (20000);
        if (! answered) // a reader stuck on the pipe gets its end of file
            ::close (::open (entry.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
        worker.join();

        EXPECT_TRUE (answered) << cases[i].name << ": the call waited on the entry";
        EXPECT_TRUE ((bool) (*reply)["ok"]) << cases[i].name;
        EXPECT_FALSE ((bool) (*reply)["cached"]) << cases[i].name;
        juce::MemoryOutputStream body;
        juce::Base64::convertFromBase64 (body, (*reply)["body"].toString());
        EXPECT_EQ (body.getMemoryBlock(), image) << cases[i].name;
        EXPECT_EQ (server.requestCount (path), 1) << cases[i].name;
        EXPECT_EQ (entry.getSize(), 1000) << cases[i].name << ": the download replaces the damaged entry";
    }
}
} // namespace artcachedamaged
