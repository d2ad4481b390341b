/*
 * Pins down the basics that the torrent code builds on: error texts, cancellation that reaches a
 * blocked socket, SHA-1 and bencode. The digest and bencode checks are mainly tables that give an
 * input with its exact digest, error text or re-encoded form, so a reworded message fails even
 * when the exception type is unchanged. Cancellation is tried on real loopback connections with a
 * reader on a second thread. The decoder takes a view by reference and moves it past the value it
 * has read, which lets a row check the bytes left over.
 */
#include <gtest/gtest.h>

#include "Torrent/Bencode.h"
#include "Torrent/Sha1.h"
#include "Torrent/TorrentError.h"

#include <thread>

using namespace torrent;

namespace torrentcore_detail
{
std::string repeat (char c, size_t n) { return std::string (n, c); }

// Gives the text of the TorrentError that the call throws. The marker returned for a call that
// throws nothing differs from an empty text, so a row can expect an error whose message is empty.
// Exceptions of other types pass through.
template <typename Fn>
std::string errorOf (Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const TorrentError& e)
    {
        return e.what();
    }
    return "<no error>";
}
} // namespace torrentcore_detail

using namespace torrentcore_detail;

TEST (TorrentErrors, CancelledIsATorrentErrorWithItsText)
{
    EXPECT_STREQ (TorrentCancelledError().what(), "download cancelled");
    // A handler for the base class also catches a cancel, so code that treats the two differently
    // has to catch TorrentCancelledError first.
    EXPECT_THROW (throw TorrentCancelledError(), TorrentError);
    EXPECT_THROW (throw TorrentCancelledError(), std::exception);
}

TEST (TorrentCancelToken, CancelClosesOnlyRegisteredSocketsAndWakesABlockedRead)
{
    juce::StreamingSocket listener;
    // Port 0 lets the system pick a free port, which is then read back for the clients.
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    const auto port = listener.getBoundPort();

    juce::StreamingSocket kept, watched;
    ASSERT_TRUE (kept.connect ("127.0.0.1", port, 2000));
    ASSERT_TRUE (watched.connect ("127.0.0.1", port, 2000));
    // Both accepted ends are held until the test ends. If they were dropped, the peer's close
    // would end the read and the test would prove nothing about the cancel.
    std::unique_ptr<juce::StreamingSocket> a (listener.waitForNextConnection());
    std::unique_ptr<juce::StreamingSocket> b (listener.waitForNextConnection());

    TorrentCancelToken token;
    token.registerSocket (&kept);
    token.registerSocket (&kept);
    token.unregisterSocket (&kept); // one call removes both registrations
    token.registerSocket (&watched);

    // It starts at 1 so that a result that was never written fails the check for zero or less. A
    // wait that ends without being ready gives -1, and a read on a closed socket gives 0 or less,
    // so either way of being woken passes.
    std::atomic<int> readResult { 1 };
    std::thread reader ([&]
    {
        char c;
        // Nothing is ever sent: only the close can end this 20-second wait early.
        readResult = watched.waitUntilReady (true, 20000) == 1 ? watched.read (&c, 1, false) : -1;
    });

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (token.isCancelled());
    // Nothing orders this against the reader's wait, so the cancel has to work whether it comes
    // before or during it. The second call must do no harm.
    token.cancel();
    token.cancel();
    reader.join();

    EXPECT_TRUE (token.isCancelled());
    EXPECT_THROW (token.throwIfCancelled(), TorrentCancelledError);
    EXPECT_LE (readResult.load(), 0);
    // The limit of 15 seconds lies below the reader's own 20, so a read that merely timed out
    // fails. The unsigned subtraction stays right if the counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 15000u);
    EXPECT_FALSE (watched.isConnected());
    EXPECT_TRUE (kept.isConnected());
}

TEST (TorrentSha1, KnownDigestsAndBlockBoundaries)
{
    struct Case { std::string input; const char* digest; };
    // The lengths sit around SHA-1's 64-byte block. Padding needs at least 9 bytes, a marker and
    // an 8-byte length, so 55 still fits one block (55 + 9 = 64) while 56 spills into a second.
    // 63, 64 and 65 cross the block edge itself, and a million bytes are exactly 15625 blocks.
    const Case cases[] = {
        { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { repeat ('a', 55), "c1c8bbdc22796e28c0e15163d20899b65621d65a" },
        { repeat ('a', 56), "c2db330f6083854c99d4b5bfb6e8f29f201be699" },
        { repeat ('a', 63), "03f09f5b158a7a8cdad920bddc29b81c18a551f5" },
        { repeat ('a', 64), "0098ba824b5c16427bd7a1122a5a442a25ec644d" },
        { repeat ('a', 65), "11655326c708d70319be2610e8a57d9a5b959d3b" },
        { repeat ('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (sha1Hex (c.input), c.digest) << c.input.size();

        // Splitting the million-byte input at every position would hash it a million times over.
        if (c.input.size() > 200)
            continue;
        // Split at every position: the buffered and the direct paths must agree.
        for (size_t cut = 0; cut <= c.input.size(); ++cut)
        {
            Sha1 s;
            // At the first and last cut one of the two updates is empty, which must not change the
            // digest.
            s.update (c.input.data(), cut);
            s.update (c.input.data() + cut, c.input.size() - cut);
            const auto d = s.finish();
            EXPECT_EQ (bytesToHex (std::string_view (reinterpret_cast<const char*> (d.data()), d.size())), c.digest)
                << c.input.size() << " cut at " << cut;
        }
    }

    // An empty buffer may have no pointer at all (an empty file read into a block).
    EXPECT_EQ (sha1Hex (std::string_view (nullptr, 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    Sha1 partial;
    partial.update ("ab", 2);
    // This comes while two bytes are waiting in the buffer, and they must survive it.
    partial.update (nullptr, 0);
    partial.update ("c", 1);
    const auto abc = partial.finish();
    EXPECT_EQ (bytesToHex (std::string_view (reinterpret_cast<const char*> (abc.data()), abc.size())), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // The length is given because the literal starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ (bytesToHex (std::string ("\x00\xab\xff", 3)), "00abff");
    EXPECT_EQ (bytesToHex (""), "");
}

TEST (TorrentBencode, DecodeTable)
{
    // An empty error means that the input must decode; `reencoded` is then what encoding the value
    // gives, and `rest` is what decoding leaves unread.
    struct Case { std::string input; std::string error; std::string reencoded; std::string rest = {}; };
    // A length of 2^64 - 1 still parses as a number, so the bounds check must not overflow; the
    // longer one does not parse at all. "d1:xe" fails because the value after the key starts at
    // 'e'. Encoding normalises: "03:" becomes "3:", keys are sorted by unsigned byte, so \x80
    // comes after 'z', and duplicate keys keep their order. Nesting is allowed to depth 64 and
    // refused at 65; without that limit the 200000-deep rows could exhaust the stack.
    const Case cases[] = {
        { "0:", "", "0:" },
        { "03:abc", "", "3:abc" },
        { "4:abc", "invalid bencode string: length exceeds input", "" },
        { "3x:abc", "invalid bencode string: bad length prefix", "" },
        { "3abc", "invalid bencode string: missing ':'", "" },
        { "99999999999999999999999:x", "invalid bencode string: bad length prefix", "" },
        { "18446744073709551615:x", "invalid bencode string: length exceeds input", "" },
        { "i0e", "", "i0e" },
        { "i-7e", "", "i-7e" },
        { "i-9223372036854775808e", "", "i-9223372036854775808e" },
        { "i9223372036854775807e", "", "i9223372036854775807e" },
        { "i9223372036854775808e", "invalid bencode integer: not a valid number", "" },
        { "i00e", "invalid bencode integer: leading zero", "" },
        { "i-0e", "invalid bencode integer: -0 is illegal", "" },
        { "i-01e", "invalid bencode integer: -0 is illegal", "" },
        { "ie", "invalid bencode integer: empty value", "" },
        { "i-e", "invalid bencode integer: not a valid number", "" },
        { "i+5e", "invalid bencode integer: not a valid number", "" },
        { "i12x3e", "invalid bencode integer: not a valid number", "" },
        { "i5 e", "invalid bencode integer: not a valid number", "" },
        { "i12", "invalid bencode integer: missing terminator 'e'", "" },
        { "de", "", "de" },
        { "le", "", "le" },
        { "d", "invalid bencode dict: missing terminator 'e'", "" },
        { "l", "invalid bencode list: missing terminator 'e'", "" },
        { "li1e", "invalid bencode list: missing terminator 'e'", "" },
        { "d1:a", "empty bencode input", "" },
        { "di1e1:ae", "invalid bencode dict: key must be string", "" },
        { "d1:xe", "unhandled bencoded value", "" },
        { "d3x:a1:be", "invalid bencode string: bad length prefix", "" },
        { "", "empty bencode input", "" },
        { "x", "unhandled bencoded value", "" },
        { "d1:b0:1:a0:e", "", "d1:a0:1:b0:e" },
        { "d1:ai1e1:ai2ee", "", "d1:ai1e1:ai2ee" },
        { "i1ei2e", "", "i1e", "i2e" },
        { std::string ("d1:\x80i1e1:zi2ee"), "", "d1:zi2e1:\x80i1ee" },
        { repeat ('l', 64) + repeat ('e', 64), "", repeat ('l', 64) + repeat ('e', 64) },
        { repeat ('l', 65) + repeat ('e', 65), "invalid bencode: nesting too deep", "" },
        { repeat ('l', 200000), "invalid bencode: nesting too deep", "" },
        { repeat ('d', 200000), "invalid bencode: nesting too deep", "" },
    };

    for (const auto& c : cases)
    {
        std::string_view view (c.input);
        // Failure messages show just the start, since some inputs are 200000 characters long.
        const auto label = c.input.substr (0, 40);
        try
        {
            const auto v = bencode::detail::decodeOne (view);
            // Reached only when decoding succeeded, so a row that should have failed is reported
            // here.
            EXPECT_EQ (c.error, "") << label;
            EXPECT_EQ (bencode::encode (v), c.reencoded) << label;
            EXPECT_EQ (std::string (view), c.rest) << label;
        }
        catch (const TorrentError& e)
        {
            EXPECT_EQ (e.what(), c.error) << label;
        }
    }
}

TEST (TorrentBencode, DictionaryKeepsOrderAndDuplicatesAndLooksUpTheFirst)
{
    // This reads as a = 1, b = "xyz", a = 2 and l = ["x"], so the repeated key gives four entries
    // and a lookup of "a" must find 1.
    std::string_view input ("d1:ai1e1:b3:xyz1:ai2e1:ll1:xee");
    const auto v = bencode::detail::decodeOne (input);
    const auto& d = std::get<bencode::Dict> (v);
    ASSERT_EQ (d.entries.size(), 4u);
    EXPECT_EQ (d.entries[0].first, "a");
    EXPECT_EQ (d.entries[2].first, "a");

    EXPECT_EQ (torrent::detail::dictGetInteger (d, "a", true, "m"), 1);
    EXPECT_EQ (torrent::detail::dictGetString (d, "b", true, "m"), "xyz");
    // An optional key that is absent reads as an empty string or 0, so the caller cannot tell it
    // from a stored empty value.
    EXPECT_EQ (torrent::detail::dictGetString (d, "missing", false, "m"), "");
    EXPECT_EQ (torrent::detail::dictGetInteger (d, "missing", false, "m"), 0);

    struct Bad { std::function<void()> call; const char* text; };
    // The last argument is the text of the error. A wrong type throws even when the key is
    // optional, and an empty text is passed on unchanged.
    const Bad bad[] = {
        { [&] { torrent::detail::dictGetString (d, "missing", true, "need it"); }, "need it" },
        { [&] { torrent::detail::dictGetString (d, "a", false, "wrong type"); }, "wrong type" },
        { [&] { torrent::detail::dictGetInteger (d, "l", false, ""); }, "" },
    };
    for (const auto& b : bad)
        EXPECT_EQ (errorOf (b.call), b.text);
}
