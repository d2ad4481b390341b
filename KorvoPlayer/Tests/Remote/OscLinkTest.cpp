/*
 * Checks OSC input at three depths: the stream decoder fed by hand, a receiver on a real socket,
 * and parsed commands run against the engine. The byte helpers build messages, length prefixes and
 * bundles, and decode() plays them through a decoder in pieces of a chosen size. The socket tests
 * use OscRig, whose receiver takes a free port and whose commands land in `received` while the
 * message loop runs, so a test has to run that loop before it looks. The last test leaves the
 * network out and calls runOscCommand directly.
 */
#include "RemoteRig.h"
#include "Remote/OscManager.h"

#include <gtest/gtest.h>

using namespace remote;

namespace
{
std::vector<uint8_t> bytesOf (const juce::MemoryBlock& b) { return { (const uint8_t*) b.getData(), (const uint8_t*) b.getData() + b.getSize() }; }

std::vector<uint8_t> message (const juce::String& address, const juce::Array<juce::var>& args = {})
{
    return bytesOf (encodeOscMessage (address, args));
}

// Puts the size in front as four bytes, highest first, the way OSC 1.0 frames packets on a stream:
// a message of 300 bytes gets 00 00 01 2c. The size does not count the four bytes themselves.
std::vector<uint8_t> lengthPrefixed (const std::vector<uint8_t>& m)
{
    std::vector<uint8_t> out { (uint8_t) (m.size() >> 24), (uint8_t) (m.size() >> 16), (uint8_t) (m.size() >> 8), (uint8_t) m.size() };
    out.insert (out.end(), m.begin(), m.end());
    return out;
}

std::vector<uint8_t> join (std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

// "#bundle", a time tag, then each element with its size before it.
std::vector<uint8_t> bundleOf (std::initializer_list<std::vector<uint8_t>> elements)
{
    // Eight bytes of "#bundle" with its closing zero, then an eight-byte time tag whose value 1
    // means "immediately" in OSC. The elements therefore start at byte 16.
    std::vector<uint8_t> out { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    for (auto& e : elements)
    {
        // Bundle elements carry the same four-byte size as framed packets, so an element may
        // itself be a bundle made by this function.
        const auto sized = lengthPrefixed (e);
        out.insert (out.end(), sized.begin(), sized.end());
    }
    return out;
}

// Feeds `stream` in pieces of `chunk` bytes (0: all at once) and then closes it.
std::vector<ParsedOscMessage> decode (const std::vector<uint8_t>& stream, size_t chunk)
{
    // A fresh decoder for each call, so bytes left over from one case cannot leak into the next.
    OscStreamDecoder d;
    std::vector<ParsedOscMessage> out;
    // With an empty stream and a chunk of 0 the step is 0 too, but the loop below then never
    // starts, so it cannot spin.
    auto step = chunk == 0 ? stream.size() : chunk;
    for (size_t i = 0; i < stream.size(); i += step)
        for (auto& m : d.feed (stream.data() + i, std::min (step, stream.size() - i)))
            out.push_back (m);
    // The end of the stream can be what completes a message: one without type tags may have to
    // wait to see whether tags follow. Without flush() such a message would be missing from the
    // result.
    for (auto& m : d.flush())
        out.push_back (m);
    return out;
}

} // namespace

// Each case gives a stream, the size of the pieces it is cut into, and the summary expected:
// messages joined by "|", floating-point numbers with two decimals, texts in single quotes. The
// same streams are cut differently because a message boundary may then fall anywhere in a read,
// also inside a size or the padding.
TEST (OscStream, MessagesArriveWholeHoweverTheStreamIsCut)
{
    const auto seek = message ("/player/seek", { 12.5 });
    const auto mode = message ("/player/mode", { 2 });
    const auto big = message ("/playlist/create", { juce::String::repeatedString ("x", 10 * 1024) });
    // Built by hand to leave out the type tag string: the 12 characters of the address and four
    // zeros, as OSC pads a string to a multiple of four with at least one zero.
    const auto next = bytesOf (juce::MemoryBlock ("/player/next\0\0\0\0", 16));
    struct Case { const char* what; std::vector<uint8_t> stream; size_t chunk; juce::String expected; };
    // Some numbers behind the cases: the stray bytes 3f 80 00 00 read as a length give
    // 1,065,353,216, which must not make the decoder wait for that much. The message cut at 18
    // bytes has its whole 16-byte address but two bytes of its type tags, so it must not come out
    // as a command without arguments.
    const std::vector<Case> cases {
        { "two messages in one write", join ({ seek, mode }), 0, "/player/seek 12.50|/player/mode 2" },
        { "byte by byte", join ({ seek, mode }), 1, "/player/seek 12.50|/player/mode 2" },
        { "cut in odd pieces", join ({ seek, mode, seek }), 7, "/player/seek 12.50|/player/mode 2|/player/seek 12.50" },
        { "10 KB message byte by byte", big, 1, "/playlist/create '" + juce::String::repeatedString ("x", 10 * 1024) + "'" },
        { "10 KB message in 4096-byte reads", big, 4096, "/playlist/create '" + juce::String::repeatedString ("x", 10 * 1024) + "'" },
        { "length-prefixed form", join ({ lengthPrefixed (seek), lengthPrefixed (mode) }), 3, "/player/seek 12.50|/player/mode 2" },
        { "no type tags, then another message", join ({ next, mode }), 1, "/player/next|/player/mode 2" },
        { "no type tags at the end", next, 0, "/player/next" },
        { "garbage before and between", join ({ { 0xde, 0xad, 0xbe }, seek, { 'x', 'y' }, mode }), 0, "/player/seek 12.50|/player/mode 2" },
        // As over UDP, a bundle is never unpacked; what follows it still runs.
        { "a bundle, then a message", join ({ bundleOf ({ seek }), mode }), 0, "/player/mode 2" },
        { "a bundle, then a message, byte by byte", join ({ bundleOf ({ seek, seek }), mode }), 1, "/player/mode 2" },
        { "a bundle in a bundle", join ({ bundleOf ({ bundleOf ({ seek }), seek }), mode }), 3, "/player/mode 2" },
        { "a bundle at the end", join ({ mode, bundleOf ({ seek }) }), 0, "/player/mode 2" },
        { "a length-prefixed bundle", join ({ lengthPrefixed (bundleOf ({ seek })), lengthPrefixed (mode) }), 0, "/player/mode 2" },
        { "stray bytes that read as a huge length", join ({ mode, { 0x3f, 0x80, 0, 0 }, seek, mode }), 0, "/player/mode 2|/player/seek 12.50|/player/mode 2" },
        { "the same, byte by byte", join ({ mode, { 0x3f, 0x80, 0, 0 }, seek, mode }), 1, "/player/mode 2|/player/seek 12.50|/player/mode 2" },
        { "unknown type tag skipped", join ({ bytesOf (juce::MemoryBlock ("/a\0\0,q\0\0", 8)), mode }), 0, "/player/mode 2" },
        { "message cut off at the end", join ({ mode, { seek.begin(), seek.begin() + 18 } }), 5, "/player/mode 2" },
    };
    for (auto& c : cases)
        EXPECT_EQ (remotetest::oscSummary (decode (c.stream, c.chunk)), c.expected) << c.what;
}

TEST (OscStream, HoldsNoMoreThanItsBound)
{
    OscStreamDecoder d;
    // A "/" and then letters with no zero byte: an address that never ends, 100 bytes longer than
    // the decoder may hold.
    std::vector<uint8_t> endless (OscStreamDecoder::maxMessageBytes + 100, 'a');
    endless[0] = '/';
    EXPECT_TRUE (d.feed (endless.data(), endless.size()).empty());
    EXPECT_LE (d.pendingBytes(), OscStreamDecoder::maxMessageBytes);
    // The decoder has to find its way back to a real message after the overlong one. Whether that
    // message comes out of feed() or waits for flush() does not matter here, so both results are
    // put together.
    auto mode = message ("/player/mode", { 1 });
    auto after = d.feed (mode.data(), mode.size());
    auto rest = d.flush();
    after.insert (after.end(), rest.begin(), rest.end());
    EXPECT_EQ (remotetest::oscSummary (after), "/player/mode 1");
}

// Counts the bytes the decoder looks at instead of measuring time, so the result does not depend
// on the speed of the machine. The limit is three looks per byte fed. Starting over at every "/"
// of a 60 KB address would take about 61,440 x 61,440 / 2, or 1.9 billion looks, against a limit
// of under 200,000.
TEST (OscStream, WorkGrowsWithTheBytesFedWhateverTheyHold)
{
    const std::vector<uint8_t> slashes (512 * 1024, '/');
    // A 60 KB address of "/" that ends, then an unknown type tag: every "/" in it could begin
    // a message of its own.
    std::vector<uint8_t> slashAddress (60 * 1024, '/');
    // 61,440 slashes are a multiple of four, so the address needs four zeros to end and stay
    // aligned. The tag string ",q" with its two zeros then fills the last four bytes.
    slashAddress.insert (slashAddress.end(), { 0, 0, 0, 0, ',', 'q', 0, 0 });
    const auto text = message ("/playlist/create", { juce::String::repeatedString ("z", 60 * 1024) });
    // An empty text still takes four zero bytes and one character in the type tags, so 10,000 of
    // them make a message of about 50 KB with very many small parts.
    juce::Array<juce::var> empties;
    for (int i = 0; i < 10000; ++i)
        empties.add (juce::String());
    const auto manyArgs = message ("/a", empties);
    const auto mode = message ("/player/mode", { 1 });
    // Each element is a size of 8 and the 8-byte message "/a" with an empty tag string, 12 bytes
    // in all; 5,000 of them and the 16-byte head make 60,016 bytes. None may be delivered, so the
    // case expects just the message after the bundle.
    std::vector<uint8_t> tinyBundle { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    for (int i = 0; i < 5000; ++i)
        tinyBundle.insert (tinyBundle.end(), { 0, 0, 0, 8, '/', 'a', 0, 0, ',', 0, 0, 0 });
    // 00 10 00 00 is a length of 1,048,576 bytes, of which 128 KB follow. The announced size alone
    // is over the limit.
    std::vector<uint8_t> hugePrefix { 0, 0x10, 0, 0 };
    hugePrefix.insert (hugePrefix.end(), 128 * 1024, '/');

    struct Case { const char* what; std::vector<uint8_t> stream; size_t chunk; size_t messages; bool oversized; };
    const std::vector<Case> cases {
        { "512 KB of '/' in 4 KB reads", slashes, 4096, 0, true },
        { "512 KB of '/' in one read", slashes, 0, 0, true },
        { "a 60 KB address of '/' with a bad tag, byte by byte, then a message", join ({ slashAddress, mode }), 1, 1, false },
        { "a 60 KB text argument byte by byte", text, 1, 1, false },
        { "10,000 text arguments in 7-byte reads", manyArgs, 7, 1, false },
        { "a length prefix of 1 MB", hugePrefix, 4096, 0, true },
        { "a bundle of 5,000 tiny messages byte by byte, then a message", join ({ tinyBundle, mode }), 1, 1, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OscStreamDecoder d;
        size_t decoded = 0;
        const auto step = c.chunk == 0 ? c.stream.size() : c.chunk;
        for (size_t i = 0; i < c.stream.size(); i += step)
            decoded += d.feed (c.stream.data() + i, std::min (step, c.stream.size() - i)).size();
        decoded += d.flush().size();
        EXPECT_EQ (decoded, c.messages);
        // `oversized` is compared both ways: the long but allowed messages must not be counted as
        // too large either.
        EXPECT_EQ (d.oversizedMessages() > 0, c.oversized);
        EXPECT_LE (d.examinedBytes(), 3 * c.stream.size());
    }
}

namespace
{
// A receiver that keeps its commands in the order they arrive. The callback holds a pointer to the
// rig, so a rig must stay where it was built; it is set before the receiver opens, so an early
// command finds it.
struct OscRig
{
    explicit OscRig (OscManager::Protocol protocol)
    {
        osc.onMessage = [this] (const ParsedOscMessage& m) { received.push_back (m); };
        // Port 0 lets the system pick a free port, so tests do not collide; boundReceiverPort()
        // tells which one it was.
        ok = osc.connectReceiver (0, protocol);
    }
    OscManager osc;
    std::vector<ParsedOscMessage> received;
    bool ok = false;
};
} // namespace

TEST (OscLink, TcpCommandsArriveWholeOnLoopbackOnly)
{
    OscRig rig (OscManager::Protocol::TCP);
    ASSERT_TRUE (rig.ok);
    const int port = rig.osc.boundReceiverPort();

    juce::ChildProcess ss;
    // Asks the system itself what is listening: ss lists the TCP sockets (-t) in the listening
    // state (-l), with numbers instead of names (-n) and no header (-H), filtered by port. A
    // receiver open on every address would be listed without 127.0.0.1.
    ASSERT_TRUE (ss.start (juce::StringArray { "ss", "-ltnH", "sport = :" + juce::String (port) }));
    auto listening = ss.readAllProcessOutput();
    EXPECT_TRUE (listening.contains ("127.0.0.1:" + juce::String (port))) << listening;

    juce::StreamingSocket client;
    ASSERT_TRUE (client.connect ("127.0.0.1", port, 5000));
    auto seek = message ("/player/seek", { 3.0 });
    for (auto b : seek)
        ASSERT_EQ (client.write (&b, 1), 1);
    auto big = message ("/playlist/create", { juce::String::repeatedString ("y", 10 * 1024) });
    ASSERT_EQ (client.write (big.data(), (int) big.size()), (int) big.size());
    auto prefixed = lengthPrefixed (message ("/player/mode", { 1 }));
    ASSERT_EQ (client.write (prefixed.data(), (int) prefixed.size()), (int) prefixed.size());
    // Read as a length prefix, the first four bytes would announce 66,051 bytes. The command after
    // them must still arrive, while the connection stays open: the client closes after the check.
    std::vector<uint8_t> garbage { 0, 1, 2, 3, 'z', 0xff, 0x10 };
    client.write (garbage.data(), (int) garbage.size());
    auto next = message ("/player/next");
    client.write (next.data(), (int) next.size());

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.received.size() >= 4; }, 20000));
    EXPECT_EQ (remotetest::oscSummary (rig.received), "/player/seek 3.00|/playlist/create '" + juce::String::repeatedString ("y", 10 * 1024) + "'|/player/mode 1|/player/next");
    client.close();
}

TEST (OscLink, UdpCommandsArriveAndTheReceiverIsLoopbackOnly)
{
    OscRig rig (OscManager::Protocol::UDP);
    ASSERT_TRUE (rig.ok);
    const int port = rig.osc.boundReceiverPort();
    juce::ChildProcess ss;
    ASSERT_TRUE (ss.start (juce::StringArray { "ss", "-lunH", "sport = :" + juce::String (port) }));
    auto listening = ss.readAllProcessOutput();
    EXPECT_TRUE (listening.contains ("127.0.0.1:" + juce::String (port))) << listening;

    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    juce::DatagramSocket raw;
    // Sent ahead of the valid command, so a command wrongly made from it would show up in the
    // summary, which allows for exactly one.
    raw.write ("127.0.0.1", port, "not osc at all", 14); // dropped by the decoder
    ASSERT_TRUE (sender.send ("/player/volume", 0.25f));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.received.empty(); }, 20000));
    EXPECT_EQ (remotetest::oscSummary (rig.received), "/player/volume 0.25");
}

// With nothing arriving the receiving thread sleeps (it woke every 50 ms to look for a stop
// request), over UDP and over TCP with a client connected; a command still wakes it, and
// closing the receiver wakes it to leave.
TEST (OscLink, AnIdleReceiverSleepsUntilASocketOrItsStopWakesIt)
{
    for (auto protocol : { OscManager::Protocol::UDP, OscManager::Protocol::TCP })
    {
        SCOPED_TRACE (protocol == OscManager::Protocol::TCP ? "TCP" : "UDP");
        auto rig = std::make_unique<OscRig> (protocol);
        ASSERT_TRUE (rig->ok);
        const int port = rig->osc.boundReceiverPort();
        juce::StreamingSocket client;
        if (protocol == OscManager::Protocol::TCP)
            ASSERT_TRUE (client.connect ("127.0.0.1", port, 5000));
        // Measured with the TCP client already connected, so a thread that wakes regularly to look
        // at its client would be noticed as well.
        EXPECT_TRUE (korvotest::threadQuietOver ("OscManager", 1000, 2, false, 20000));

        auto volume = message ("/player/volume", { 0.5f });
        if (protocol == OscManager::Protocol::TCP)
        {
            // Raw, with no length in front: the decoder may wait for the pause to end it.
            ASSERT_EQ (client.write (volume.data(), (int) volume.size()), (int) volume.size());
        }
        else
        {
            juce::DatagramSocket raw;
            ASSERT_EQ (raw.write ("127.0.0.1", port, volume.data(), (int) volume.size()), (int) volume.size());
        }
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig->received.empty(); }, 20000));
        EXPECT_EQ (remotetest::oscSummary (rig->received), "/player/volume 0.50");
        // Measured again after a command, as the thread has to go back to sleep once it has done
        // its work.
        EXPECT_TRUE (korvotest::threadQuietOver ("OscManager", 1000, 2, false, 20000));
        // The client is still open at this point, so over TCP the receiver has to stop with a live
        // connection and cannot rely on the client leaving.
        rig.reset(); // returns only once the thread has left
    }
}

TEST (OscLink, CommandsDriveTheEngineAndDspValuesAreChecked)
{
    remotetest::RemoteRig rig;
    OscManager osc;
    auto& engine = rig.rig.engine;
    auto run = [&] (const juce::String& address, juce::Array<juce::var> args = {})
    {
        runOscCommand (engine, osc, ParsedOscMessage { address, args });
        // Extended addresses run one message-queue turn later: let them.
        bool settled = false;
        // Messages posted to the queue run in order, so this one runs after whatever runOscCommand
        // has just posted. When it has run, the effect of the command can be read.
        juce::MessageManager::callAsync ([&settled] { settled = true; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return settled; }, 20000));
    };
    engine.setCurrentPlaybackFiles ({ korvotest::trackFor (rig.files[0]), korvotest::trackFor (rig.files[1]) });
    run ("/player/playIndex", { 1 });
    EXPECT_TRUE (rig.rig.runUntil ([&] { return engine.currentFile.filePath == rig.files[1].getFullPathName(); }));
    // Out of range is handled per command: a volume of 1.5 is held to 1.0, while a play order of 3
    // is ignored and leaves 0. A fraction is cut, not rounded: 1.9 gives 1.
    run ("/player/volume", { 1.5 });
    EXPECT_FLOAT_EQ (engine.volumeLinear, 1.0f);
    run ("/player/mode", { 3 });
    EXPECT_EQ (engine.playbackMode, 0);
    run ("/player/mode", { 1.9 });
    EXPECT_EQ (engine.playbackMode, 1);

    auto ratio = [&] { return (double) engine.parameterBridge.find ("compressor")->getState()["single_ratio"]; };
    run ("/dsp/compressor/param/single_ratio", { 6.0 });
    EXPECT_DOUBLE_EQ (ratio(), 6.0);
    // Controllers that send every value as a string: a text that is wholly a number is that number.
    run ("/dsp/compressor/param/single_ratio", { juce::var (" 8 ") });
    EXPECT_DOUBLE_EQ (ratio(), 8.0);
    // Each of these must leave the 8.0 set just before. "9x" begins with a number and "inf" names
    // one, so a parser that takes what it can from the front would let them through.
    for (auto bad : { juce::var ("9x"), juce::var ("high"), juce::var ("inf"), juce::var (""),
                      juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var() })
    {
        SCOPED_TRACE (bad.toString());
        run ("/dsp/compressor/param/single_ratio", { bad });
        EXPECT_DOUBLE_EQ (ratio(), 8.0);
    }
    // A real number that is too large is not refused like the texts above but held to the top of
    // the range, 16.
    run ("/dsp/compressor/param/single_ratio", { 1000.0 });
    EXPECT_DOUBLE_EQ (ratio(), 16.0);
    // The whole state is compared as JSON text, so a preset number that does not exist may not
    // change even one parameter.
    const auto before = engine.parameterBridge.find ("compressor")->getState();
    run ("/dsp/compressor/preset", { 100000 });
    EXPECT_EQ (juce::JSON::toString (engine.parameterBridge.find ("compressor")->getState()), juce::JSON::toString (before));
}
