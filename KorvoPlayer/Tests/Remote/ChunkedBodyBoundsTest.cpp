#include "RemoteRig.h"

#include <gtest/gtest.h>

namespace chunkedbodybounds
{
using namespace remotetest;

// A chunked body whose size line, chunk extension or trailer never ends: none of them is body,
// so no body limit covers them, and the server kept every byte while it waited for the line's
// end. It must refuse the request early, without its memory growing with what the peer sends.
TEST (ChunkedBodyBounds, EndlessLinesOfAChunkedBodyAreRefused)
{
    RemoteRig rig;
    struct Case
    {
        const char* what;
        std::string start; // after the headers
        char filler;       // then sent without end
    };
    const Case cases[] = {
        { "a chunk size of endless leading zeros", "", '0' },
        { "an endless chunk extension", "5;", 'e' },
        { "an endless trailer", "0\r\nX-Trailer: ", 't' },
    };
    const std::string block (1 << 20, 'x');
    const int blocks = 128;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string filler (block.size(), c.filler);
        int sent = 0;
        const auto growth = korvotest::peakGrowth ([&]
        {
            juce::StreamingSocket socket;
            ASSERT_TRUE (socket.connect ("127.0.0.1", rig.port(), 5000));
            const auto head = "POST /api/v1/player/volume HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (rig.port())
                            + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start;
            ASSERT_EQ (socket.write (head.data(), (int) head.size()), (int) head.size());
            for (; sent < blocks; ++sent)
                if (socket.write (filler.data(), (int) filler.size()) != (int) filler.size())
                    break;
        });
        // Its refusal is cut off by the reset of a connection it has stopped reading.
        EXPECT_LT (sent, blocks) << "the server read all of it";
        EXPECT_LT (growth, (juce::int64) 32 << 20) << "the server kept what it was sent";
    }
    EXPECT_EQ (get (rig.port(), "/api/v1/system/ping").status, 200);
}
} // namespace chunkedbodybounds
