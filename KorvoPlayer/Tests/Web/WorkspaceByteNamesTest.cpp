// Names in a workspace whose bytes are not UTF-8 (a file copied from an old archive or a disk
// of another encoding): listed with U+FFFD in place of those bytes and a note that the file
// tools cannot reach them; a path with such a name is answered with why, and neither a new file
// under the name shown appears nor does the path rule give way.
#include "WorkspaceRig.h"

namespace workspacebytenames
{
using aiworkspacetest::Rig;

juce::String shown (const char* utf8)
{
    return juce::String::fromUTF8 (utf8);
}

TEST (WorkspaceFiles, NamesThatAreNotUtf8AreListedAndAnsweredWithWhy)
{
    Rig r;
    const auto ws = r.workspace.getFullPathName().toStdString();
    const auto make = [&] (const std::string& name, bool folder)
    {
        const auto path = ws + "/" + name;
        if (folder)
            return ::mkdir (path.c_str(), 0755) == 0;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && ::write (fd, "kept", 4) == 4;
        if (fd >= 0)
            ::close (fd);
        return written;
    };
    ASSERT_TRUE (make ("bad\xff.txt", false));
    ASSERT_TRUE (make ("old\xe9", true));
    ASSERT_TRUE (make ("old\xe9/inner.txt", false));
    ASSERT_TRUE (make ("caf\xc3\xa9.txt", false));

    const auto listing = r.call ("llmFsList", { r.ws(), "" });
    ASSERT_TRUE (listing.ok) << listing.text();
    std::map<juce::String, juce::var> entries;
    for (const auto& e : *listing.value["entries"].getArray())
        entries[e["name"].toString()] = e;
    const auto bad = shown ("bad\xef\xbf\xbd.txt"), old = shown ("old\xef\xbf\xbd"), good = shown ("caf\xc3\xa9.txt");
    ASSERT_EQ (entries.size(), 3u) << juce::JSON::toString (listing.value);
    for (const auto& [name, unreachable] : std::vector<std::pair<juce::String, bool>> { { bad, true }, { old, true }, { good, false } })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (entries.count (name), 1u) << juce::JSON::toString (listing.value);
        EXPECT_EQ (entries[name]["path"].toString(), name);
        EXPECT_EQ (entries[name]["note"].toString().contains ("not UTF-8"), unreachable) << juce::JSON::toString (entries[name]);
    }
    EXPECT_TRUE ((bool) entries[old]["dir"]);
    EXPECT_EQ ((int) entries[bad]["size"], 4);

    struct Case
    {
        const char* native;
        juce::Array<juce::var> args;
        juce::String refusal; // what the answer holds
    };
    const std::vector<Case> cases {
        { "llmFsRead", { r.ws(), bad }, "not UTF-8" },
        { "llmFsWrite", { r.ws(), bad, "replaced" }, "not UTF-8" },
        { "llmFsDelete", { r.ws(), bad }, "not UTF-8" },
        { "llmFsList", { r.ws(), old }, "not UTF-8" },
        { "llmFsWrite", { r.ws(), old + "/inner.txt", "replaced" }, "not UTF-8" },
        { "llmFsRead", { r.ws(), "../" + bad }, ".. segments not allowed" },
        // A name that is UTF-8 stays reachable.
        { "llmFsRead", { r.ws(), good }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.native) + " " + c.args[1].toString());
        const auto reply = r.call (c.native, c.args);
        EXPECT_EQ (reply.ok, c.refusal.isEmpty()) << reply.text();
        if (c.refusal.isNotEmpty())
            EXPECT_TRUE (reply.text().contains (c.refusal)) << reply.text();
    }
    // Nothing came beside them, nothing of them went.
    EXPECT_EQ (r.call ("llmFsList", { r.ws(), "", true }).value["entries"].size(), 3);
    struct stat st {};
    EXPECT_EQ (::stat ((ws + "/bad\xff.txt").c_str(), &st), 0);
    EXPECT_EQ (st.st_size, 4);
    EXPECT_EQ (::stat ((ws + "/old\xe9/inner.txt").c_str(), &st), 0);
}
// The code search finds such a file as the listing shows it: its text searched, its path with
// U+FFFD and the same note; a folder so named is not gone into, as the listing does not.
TEST (WorkspaceSearch, NamesThatAreNotUtf8AreSearchedAsTheListingShowsThem)
{
    Rig r;
    const auto ws = r.workspace.getFullPathName().toStdString();
    const auto write = [&] (const std::string& name)
    {
        const auto path = ws + "/" + name;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && ::write (fd, "a needle here\n", 14) == 14;
        if (fd >= 0)
            ::close (fd);
        return written;
    };
    ASSERT_EQ (::mkdir ((ws + "/old\xe9").c_str(), 0755), 0);
    ASSERT_EQ (::mkdir ((ws + "/sub").c_str(), 0755), 0);
    for (const auto* name : { "bad\xff.txt", "sub/ok.txt", "sub/w\xfe.md", "old\xe9/inner.txt" })
        ASSERT_TRUE (write (name)) << name;

    struct Case
    {
        const char* options;
        const char* found; // path:line[:noted], sorted
    };
    const Case cases[] = {
        { R"({"query": "needle"})", "bad\xef\xbf\xbd.txt:1:noted,sub/ok.txt:1,sub/w\xef\xbf\xbd.md:1:noted" },
        { R"({"query": "need.e", "regex": true, "path": "sub"})", "sub/ok.txt:1,sub/w\xef\xbf\xbd.md:1:noted" },
        { R"({"query": "needle", "globRegex": "\uFFFD"})", "bad\xef\xbf\xbd.txt:1:noted,sub/w\xef\xbf\xbd.md:1:noted" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        const auto reply = r.call ("llmSearchCode", { r.ws(), juce::String (c.options) });
        ASSERT_TRUE (reply.ok) << reply.text();
        juce::StringArray found;
        for (const auto& f : *reply.value["files"].getArray())
        {
            EXPECT_EQ (f["note"].toString().contains ("not UTF-8"), f["path"].toString().containsChar ((juce::juce_wchar) 0xFFFD)) << juce::JSON::toString (f);
            for (const auto& h : *f["hits"].getArray())
                found.add (f["path"].toString() + ":" + h["n"].toString() + (f.hasProperty ("note") ? ":noted" : ""));
        }
        found.sort (false);
        EXPECT_EQ (found.joinIntoString (","), shown (c.found)) << juce::JSON::toString (reply.value);
    }
}
} // namespace workspacebytenames
