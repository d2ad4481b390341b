// Workspace files whose bytes are not all well-formed UTF-8, read by the assistant: each byte
// that is no character reaches the page (and from there the model's service) as U+FFFD, never
// as a lone surrogate or an unrelated character, and nothing after a NUL is lost.
#include "WorkspaceRig.h"

namespace workspacetexttest
{
using aiworkspacetest::Rig;

TEST (WorkspaceText, BytesThatAreNoCharacterReadAsReplacementCharacters)
{
    Rig r;
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* expected; // UTF-8
    };
    const Case cases[] = {
        { "stray bytes", "ok \xff\xfe end", "ok \xef\xbf\xbd\xef\xbf\xbd end" },
        { "an encoded surrogate", "a\xed\xa0\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" },
        { "a code past U+10FFFF", "a\xf4\x90\x80\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" },
        { "an overlong slash", "a\xc0\xafz", "a\xef\xbf\xbd\xef\xbf\xbdz" },
        { "a NUL", std::string ("before\0after", 12), "before\xef\xbf\xbd" "after" },
        { "well-formed text stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (r.workspace.getChildFile ("f.txt").replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto reply = r.call ("llmFsRead", { r.ws(), "f.txt" });
        ASSERT_TRUE (reply.ok) << reply.text();
        // Compared after the same JSON trip the reply made (the test's JSON reader keeps
        // characters beyond the BMP as surrogate pairs).
        const auto expected = juce::JSON::parse ("[" + juce::JSON::toString (juce::String::fromUTF8 (c.expected)) + "]")[0].toString();
        EXPECT_EQ (reply.value["content"].toString(), expected);
    }
}
} // namespace workspacetexttest
