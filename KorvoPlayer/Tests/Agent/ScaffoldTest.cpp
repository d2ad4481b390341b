// The project helpers: path rules, package.json merging, the login-shell command with its
// time-out, signal, output tail and log cap, the install residue, and the install-then-build
// pipeline against the stub npm (and once against the real npm, offline).
#include "Agent/AgentTestSupport.h"
#include "AI/AIChatWindowScaffold.h"
#include "Utils/SharedSettings.h"

namespace
{
using S = AIChatWindowScaffold;
using agenttest::writeText;

TEST (ScaffoldPaths, SafeRelativePaths)
{
    // The colon and the backslash are refused wherever they stand, and so is a double dot, even
    // inside a plain name such as a..b.js. The tilde counts only at the start: ~/x is refused,
    // a/~b passes. Dot files are allowed, the empty path is not.
    const std::vector<std::pair<const char*, bool>> cases {
        { "src/App.jsx", true },   { "index.html", true },   { ".eslintrc", true },  { "", false },
        { "/etc/passwd", false },  { "\\x", false },         { "a\\b", false },      { "c:x", false },
        { "../x", false },         { "src/../../x", false }, { "a..b.js", false },   { "~/x", false },
        { "~", false },            { "a/~b", true },
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ (S::isSafeSkinRelPath (path), safe) << path;
}

TEST (ScaffoldPackageJson, MergeKeepsBaseAndAddsOverlay)
{
    // The base comes first, the overlay second. A plain value such as name is taken from the
    // overlay, scripts survives because the overlay has none, and dependencies is merged package
    // by package, so react and three both end up in it.
    const auto merged = S::mergePackageJson (R"({"name":"s","scripts":{"dev":"vite"},"dependencies":{"react":"18"}})",
                                             R"({"name":"m","dependencies":{"three":"1"}})");
    const auto v = juce::JSON::parse (merged);
    EXPECT_EQ (v["name"].toString(), "m");
    EXPECT_EQ (v["scripts"]["dev"].toString(), "vite");
    EXPECT_EQ (v["dependencies"]["react"].toString(), "18");
    EXPECT_EQ (v["dependencies"]["three"].toString(), "1");
    // Neither input has devDependencies, yet the result must hold an empty object under that key.
    // The ASSERT stops the test on null, since the next line dereferences the pointer.
    ASSERT_NE (v["devDependencies"].getDynamicObject(), nullptr);
    EXPECT_EQ (v["devDependencies"].getDynamicObject()->getProperties().size(), 0);
    // The base's keys keep their place; the overlay's new ones follow.
    EXPECT_LT (merged.indexOf ("\"name\""), merged.indexOf ("\"scripts\""));
    // The overlay's version wins for a package named on both sides.
    EXPECT_EQ (juce::JSON::parse (S::mergePackageJson (R"({"dependencies":{"a":"1"}})", R"({"dependencies":{"a":"2"}})"))["dependencies"]["a"].toString(), "2");

    // Merging needs a JSON object on both sides. If either is empty, an array or no JSON, the
    // overlay text comes back unchanged, even when the overlay is the unusable one: {"a":1} with
    // "not json" gives "not json".
    for (const auto& [base, overlay] : std::vector<std::pair<juce::String, juce::String>> {
             { "", R"({"name":"m"})" }, { "[1]", R"({"name":"m"})" }, { R"({"a":1})", "not json" }, { R"({"a":1})", "[]" } })
        EXPECT_EQ (S::mergePackageJson (base, overlay), overlay) << base << " + " << overlay;
}

TEST (ScaffoldPackageJson, Equivalence)
{
    const juce::String a = R"({"name":"p","dependencies":{"react":"18","vite":"5"},"keywords":["a","b"]})";
    // Whitespace and the order of keys make no difference, at the top level or inside
    // dependencies. A changed version, a dropped package, a dropped key and a changed array order
    // do: keywords a,b is not the same as b,a.
    const std::vector<std::pair<juce::String, bool>> cases {
        { "  " + a + "\n", true },
        { R"({"keywords":["a","b"],
              "dependencies":{"vite":"5","react":"18"},
              "name":"p"})", true },
        { R"({"name":"p","dependencies":{"react":"19","vite":"5"},"keywords":["a","b"]})", false },
        { R"({"name":"p","dependencies":{"react":"18"},"keywords":["a","b"]})", false },
        { R"({"name":"p","dependencies":{"react":"18","vite":"5"},"keywords":["b","a"]})", false },
        { R"({"name":"p","dependencies":{"react":"18","vite":"5"}})", false },
        { "not json", false },
    };
    for (const auto& [b, same] : cases)
        EXPECT_EQ (S::packageJsonEquivalent (a, b), same) << b;
    // Two texts that do not parse still count as equal here, because they differ only in the
    // blanks around them. A text that parses never matched one that does not in the last case
    // above.
    EXPECT_TRUE (S::packageJsonEquivalent ("not json", " not json "));
}

TEST (ScaffoldNpm, RegistryAndInstallCommand)
{
    // These settings are shared by the whole process, so the key written below has to be removed
    // again before the test ends. A registry left behind would add a --registry flag to the
    // command that StubNpmCases compares word for word. The checks in between are EXPECTs, so a
    // failed one still reaches the removal.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    const juce::String quick = "npm install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=120000 --fetch-retries=1";
    // The registry is trimmed and then either appended as a flag or dropped without a word: a
    // query string, a scheme other than http or https, a blank or a quote gives the plain command.
    // The value becomes part of a shell command line, so the case with the quote and the semicolon
    // must leave no trace in it.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "", quick },
        { "  https://registry.example.org/npm/  ", quick + " --registry=https://registry.example.org/npm/" },
        { "https://r.example.org/?x=1", quick },
        { "ftp://r.example.org", quick },
        { "https://r.example.org/a b", quick },
        { "https://r.example.org/'; rm -rf ~", quick },
    };
    for (const auto& [registry, command] : cases)
    {
        settings->setValue ("npmRegistry", registry);
        EXPECT_EQ (S::dependencyInstallCommand (false), command) << registry;
    }
    settings->setValue ("npmRegistry", "http://127.0.0.1:4873");
    // Passing true selects the patient variant: 300000 ms instead of 120000 and three retries
    // instead of one. Plain http with a port is accepted as a registry too.
    EXPECT_EQ (S::dependencyInstallCommand (true),
               "npm install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=300000 --fetch-retries=3 --registry=http://127.0.0.1:4873");
    settings->removeValue ("npmRegistry");
    // This URL is 208 characters long, 8 for the scheme and 200 after it, and is refused.
    EXPECT_FALSE (S::isSafeRegistryUrl ("https://" + juce::String::repeatedString ("a", 200)));
}

TEST (ScaffoldShell, ResultsOfRealCommands)
{
    korvotest::TempDir dir;
    // Exit codes, the output tail, a signal, a folder that is gone.
    auto r = S::runShellCommand (dir.get(), "printf '%019997dEND' 7", 30000);
    EXPECT_TRUE (r.ok);
    // printf pads the 7 with zeros to 19997 digits and adds END, 20000 characters in all. Only the
    // last 16000 are returned, so the first 4000 zeros are gone and the END is kept.
    EXPECT_EQ (r.output.length(), 16000);
    EXPECT_TRUE (r.output.endsWith ("007END"));

    // The text is written to stderr only, so finding it in the output shows that both streams are
    // captured. Any exit code other than 0 has to clear ok.
    r = S::runShellCommand (dir.get(), "sh -c 'echo failing >&2; exit 3'", 30000);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.output.trim(), "failing");

    // The single quotes leave $$ to the inner bash, which therefore kills itself and not the shell
    // around it. The signal number is put in front of the output as a headline.
    r = S::runShellCommand (dir.get(), "bash -c 'echo before; kill -KILL $$'", 30000);
    EXPECT_FALSE (r.ok) << "a command ended by a signal has failed";
    EXPECT_TRUE (r.output.startsWith ("ended by signal 9: ")) << r.output;

    // The command itself would succeed, so the failure can only come from the working folder that
    // does not exist.
    r = S::runShellCommand (dir.file ("gone"), "true", 30000);
    EXPECT_FALSE (r.ok);

    // A folder name the shell would otherwise read as code.
    const auto odd = dir.file ("it's $(touch pwned) dir");
    // The name holds a quote, blanks and a command substitution. If the shell expanded it, pwd
    // would print another path or the touch would leave a file named pwned behind; both are
    // checked.
    odd.createDirectory();
    r = S::runShellCommand (odd, "pwd", 30000);
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.output.trim(), odd.getFullPathName());
    EXPECT_FALSE (dir.file ("pwned").exists());
}

TEST (ScaffoldShell, TimeOutKillsTheWholeGroup)
{
    korvotest::TempDir dir;
    agenttest::StubNpm stub; // for its sleep tag
    // The tag becomes part of the sleep's duration, which lets liveSleeps() tell these processes
    // from other sleeps on the machine.
    const auto sleeper = "sleep 1000." + stub.sleepTag();
    const auto started = juce::Time::getMillisecondCounter();
    // One sleep runs in the background and one keeps the shell waiting. Killing just the shell
    // would leave sleeps running, so the count of zero at the end needs the whole process group to
    // be killed.
    const auto r = S::runShellCommand (dir.get(), "sh -c 'echo begun; " + sleeper + " & " + sleeper + "'", 2500);
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_FALSE (r.ok);
    // The headline gives whole seconds, rounded down: 2500 ms reads as 2s. What the command
    // printed before the kill follows it on a new line.
    EXPECT_TRUE (r.output.startsWith ("timed out after 2s: sh -c")) << r.output;
    EXPECT_TRUE (r.output.endsWith ("\nbegun\n")) << r.output;
    EXPECT_LT (took, 6000u);
    std::cout << "[ figures  ] 2500 ms time-out: ended after " << (int) took << " ms, reported as: " << r.output.upToFirstOccurrenceOf (":", false, false) << "\n";
    EXPECT_EQ (stub.liveSleeps(), 0) << "the time-out leaves nothing of the command's group";
}

TEST (ScaffoldShell, RunawayOutputIsCappedAndReadFromTheEnd)
{
    korvotest::TempDir dir;
    S::ShellResult r;
    // yes never ends by itself, so one of the two limits has to stop it. The time-out is set to
    // two minutes to let the output cap come first, as the headline below confirms.
    const auto growth = korvotest::peakGrowth ([&] { r = S::runShellCommand (dir.get(), "yes", 120000); });
    EXPECT_FALSE (r.ok);
    EXPECT_TRUE (r.output.startsWith ("output passed 32 MiB, stopped: yes")) << r.output.substring (0, 80);
    EXPECT_TRUE (r.output.endsWith ("y\n") || r.output.endsWith ("y"));
    // The tail is at most 16000 characters. The extra 64 make room for the headline, which is 34
    // characters long here, and its line break.
    EXPECT_LE (r.output.length(), 16000 + 64);
    EXPECT_LT (growth, (juce::int64) 8 * 1024 * 1024) << "the log is never read whole";
    std::cout << "[ figures  ] yes through the command log: " << r.output.length() << " characters back, peak RSS growth " << growth / 1024 << " KiB\n";
}

TEST (ScaffoldShell, ConcurrentCommandsGetTheirOwnLogs)
{
    korvotest::TempDir dir;
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, so each thread writes an element of
    // its own and nothing is reallocated under it. The elements are read only after all the joins.
    std::vector<S::ShellResult> results (6);
    // The sleep makes the six commands overlap. If two of them shared a log, one result would hold
    // the other's text or both. The index is captured by value because the loop changes it while
    // the threads run.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back ([&, i] { results[(size_t) i] = S::runShellCommand (dir.get(), "sh -c 'sleep 0.3; echo out" + juce::String (i) + "'", 30000); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (results[(size_t) i].ok);
        EXPECT_EQ (results[(size_t) i].output.trim(), "out" + juce::String (i));
    }
}

TEST (ScaffoldFiles, ResidueEmptinessAndCollection)
{
    korvotest::TempDir dir;
    const auto p = dir.get();
    // The .pnpm folder is what marks the tree. The ordinary package next to it has to go as well,
    // since the folder is removed as a whole.
    writeText (p.getChildFile ("node_modules/.pnpm/x"), "x");
    writeText (p.getChildFile ("node_modules/a/index.js"), "x");
    S::healDependencyResidue (p);
    EXPECT_FALSE (p.getChildFile ("node_modules").exists()) << "a pnpm tree is removed whole";

    const auto lock = p.getChildFile ("node_modules/.package-lock.json");
    writeText (lock, "{}");
    S::healDependencyResidue (p);
    EXPECT_TRUE (lock.existsAsFile()) << "a young lock stays";
    // Only the age of the file changes between the two calls, so it is the age that decides: just
    // written it stays, six minutes old it is deleted.
    lock.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (6));
    S::healDependencyResidue (p);
    EXPECT_FALSE (lock.exists());

    korvotest::TempDir project;
    const auto q = project.get();
    writeText (q.getChildFile ("node_modules/x.js"), "x");
    writeText (q.getChildFile (".git/HEAD"), "x");
    writeText (q.getChildFile (".korvo/cover-dir.txt"), "x");
    korvotest::TempDir outside;
    writeText (outside.file ("secret.txt"), "x");
    // The link leads to a folder that does hold a file. Without the link the next check would
    // prove less, hence the ASSERT.
    ASSERT_TRUE (outside.get().createSymbolicLink (q.getChildFile ("linked"), true));
    EXPECT_FALSE (S::dirHasAnyFile (q)) << "skipped folders and links to folders hold nothing";
    writeText (q.getChildFile ("src/deep/App.jsx"), "x");
    EXPECT_TRUE (S::dirHasAnyFile (q));
    // A dot file in the project counts as content, unlike the .git and .korvo folders, and must
    // appear in the collected list.
    writeText (q.getChildFile (".env"), "x");

    juce::Array<juce::File> files;
    S::collectFiles (q, files);
    juce::StringArray rel;
    for (const auto& f : files)
        rel.add (f.getRelativePathFrom (q));
    // The order in which the folders are walked is not part of the contract, so the paths are
    // sorted before they are compared.
    rel.sort (false);
    EXPECT_EQ (rel.joinIntoString (","), ".env,src/deep/App.jsx");

    // The second argument is the folder that path is made relative to. The size is 1 because the
    // file holds a single x; a file that does not exist gets an mtime of 0.
    const auto entry = S::fsEntryVar (q.getChildFile ("src/deep/App.jsx"), q);
    EXPECT_EQ (entry["name"].toString(), "App.jsx");
    EXPECT_EQ (entry["path"].toString(), "src/deep/App.jsx");
    EXPECT_FALSE ((bool) entry["dir"]);
    EXPECT_EQ ((juce::int64) entry["size"], 1);
    EXPECT_GT ((juce::int64) entry["mtime"], 0);
    EXPECT_EQ ((juce::int64) S::fsEntryVar (q.getChildFile ("missing"), q)["mtime"], 0);
}

// Records what the pipeline reports, as pairs of stage and text in the order of the calls. There
// is no lock, so the reports must not overlap each other or the reading of entries.
struct StageLog
{
    std::vector<std::pair<juce::String, juce::String>> entries;
    // The returned function keeps a pointer to this object, so the log must stay in place and
    // outlive the pipeline run.
    S::Progress progress()
    {
        return [this] (const juce::String& stage, const juce::String& text) { entries.push_back ({ stage, text }); };
    }
    // Repeated stages are kept, which is how a repair shows: "installing,installing,building"
    // means that a second install ran before the build.
    juce::String stages() const
    {
        juce::StringArray s;
        for (const auto& e : entries)
            s.add (e.first);
        return s.joinIntoString (",");
    }
};

TEST (ScaffoldPipeline, StubNpmCases)
{
    agenttest::StubNpm stub;
    korvotest::TempDir dir;
    // install and build are written to the files that steer the stub. The install text has one
    // line for each install, so "broken\nok" breaks the first and lets the second succeed.
    // toldStart is the beginning of a report that must occur; an empty one matches any report.
    struct Case
    {
        const char* name;
        const char* install;
        const char* build;
        bool built;
        const char* stages;
        const char* toldStart;
    };
    // A failed install ends the run before the build. Broken native dependencies earn exactly one
    // reinstall, after which the run either builds or fails. Three cases start with a broken
    // install, which is why the patient command is counted three times after the loop.
    const std::vector<Case> cases {
        { "ok", "", "ok", true, "installing,building", "" },
        { "install-fails", "fail", "ok", false, "installing,failed",
          "npm install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=120000 --fetch-retries=1 failed:\nnpm ERR! network request failed" },
        { "build-fails", "", "fail", false, "installing,building,failed", "npm run build failed:\nvite: build error in src/App.jsx" },
        { "repaired", "broken\nok", "ok", true, "installing,installing,building",
          "vite native dependencies were broken, reinstalled (ok):\nrollup :: Cannot find module @rollup/rollup-linux-x64-gnu" },
        { "still-broken", "broken\nbroken", "ok", false, "installing,installing,failed",
          "vite native dependencies still broken after reinstall:\nrollup :: Cannot find module" },
        { "repair-install-fails", "broken\nfail", "ok", false, "installing,installing,failed",
          "vite native dependencies still broken after reinstall:\nnpm ERR! network request failed" },
    };
    for (const auto& c : cases)
    {
        const auto project = agenttest::makeProject (dir.get(), c.name);
        writeText (project.getChildFile (".stub-install"), c.install);
        writeText (project.getChildFile (".stub-build"), c.build);
        StageLog log;
        EXPECT_EQ (S::runBuildPipeline (project, log.progress()), c.built) << c.name;
        EXPECT_EQ (log.stages(), juce::String (c.stages)) << c.name;
        // The report that tells what went wrong (or was repaired).
        const auto told = std::any_of (log.entries.begin(), log.entries.end(), [&c] (const auto& e) { return e.second.startsWith (c.toldStart); });
        EXPECT_TRUE (told) << c.name << ": " << (log.entries.empty() ? juce::String() : log.entries.back().second);
    }
    // The repair reinstalls patiently, with a fresh tree.
    EXPECT_EQ (stub.countCalls ("install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=300000"), 3);
}

// One dependency-free project built by the real npm, with no network.
TEST (ScaffoldPipeline, RealNpmBuildsOffline)
{
    if (korvotest::runCommand ("command -v npm >/dev/null && command -v node >/dev/null") != 0)
        GTEST_SKIP() << "node and npm are not installed";
    korvotest::TempDir dir, cache;
    // npm reads npm_config_ variables as settings. With an empty cache and no network the install
    // can succeed only because the project has no dependencies.
    const korvotest::ScopedEnv offline ("npm_config_offline", "true");
    const korvotest::ScopedEnv cacheDir ("npm_config_cache", cache.get().getFullPathName());
    const auto project = dir.get().getChildFile ("tool");
    // The postinstall script would leave a file behind if it ran. The install is started with
    // --ignore-scripts, while npm run build still runs the build script by name.
    writeText (project.getChildFile ("package.json"),
               R"({"name":"tool","version":"1.0.0","private":true,"scripts":{"build":"node build.js","postinstall":"node -e \"require('fs').writeFileSync('ran-postinstall','x')\""}})");
    // The page takes its text from package.json, so <h1>tool</h1> shows that the build ran inside
    // this project.
    writeText (project.getChildFile ("build.js"),
               "const fs=require('fs');fs.mkdirSync('dist',{recursive:true});fs.writeFileSync('dist/index.html','<h1>'+require('./package.json').name+'</h1>');console.log('built');");
    StageLog log;
    EXPECT_TRUE (S::runBuildPipeline (project, log.progress())) << (log.entries.empty() ? juce::String() : log.entries.back().second);
    EXPECT_EQ (log.stages(), "installing,building");
    EXPECT_EQ (project.getChildFile ("dist/index.html").loadFileAsString(), "<h1>tool</h1>");
    EXPECT_FALSE (project.getChildFile ("ran-postinstall").exists()) << "installs run no package scripts";
}
} // namespace
