/*
 * Judges a shell command line against a fixed policy and runs commands in a sandbox with captured
 * output. The judging half cuts the text into pipeline stages of words, takes redirections out,
 * unwraps programs such as `env` to what they start, and tests program names and paths. `start`
 * does no judging itself, so `isCommandAllowed` has to be asked before it. It spawns the process,
 * files a task under a handle and hands both to a detached thread that collects output until exit,
 * cancel or timeout. Tasks, the reply callback and the alive flag sit in one shared block which
 * those threads co-own, so they can outlast the runner.
 */
#include "AI/AgentCommandRunner.h"

#include "AI/AIChatWindowScaffold.h"
#include "Platform/ProcessGroup.h"
#include "Platform/Sandbox.h"
#include "Utils/PathConfinement.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
using Scaffold = AIChatWindowScaffold;
using korvo::platform::ProcessGroup;

//==============================================================================
// The policy's view of a command line: pipeline stages of words, each character marked as
// quoted or not (a quoted ">" is text, an unquoted one a redirection).
struct Word
{
    juce::String text;
    // One flag per character of `text` at the same index; `add` appends to both, and anything else
    // that changes `text` must keep the lengths equal.
    std::vector<bool> quoted;

    void add (juce::juce_wchar c, bool q)
    {
        text += juce::String::charToString (c);
        quoted.push_back (q);
    }
    // An index outside the word counts as not unquoted, so callers need no range test of their
    // own.
    bool unquotedAt (int i) const { return i >= 0 && i < (int) quoted.size() && ! quoted[(size_t) i]; }
};

using Stage = std::vector<Word>;

// Quotes are removed and leave their mark on the characters: `cat "a b" | wc -l` gives the stages
// [cat, a b] and [wc, -l]. An unclosed quote runs to the end of the text. Space is the one
// separator known here; `isCommandAllowed` turns away tabs, newlines and backslashes before it
// splits.
std::vector<Stage> splitStages (const juce::String& command)
{
    // Starting with one stage keeps `stages.back()` valid, and means an empty command comes back
    // as one empty stage, not as no stages.
    std::vector<Stage> stages (1);
    Word current;
    bool inWord = false;
    juce::juce_wchar quote = 0;
    bool lastWasPipe = false;
    const auto endWord = [&]
    {
        // A pair of quotes with nothing between them sets `inWord` but adds no text, so it yields
        // no word.
        if (inWord && current.text.isNotEmpty())
            stages.back().push_back (current);
        current = {};
        inWord = false;
    };
    for (auto c : command)
    {
        // Inside quotes a space, a pipe or the other kind of quote is plain text; just the
        // matching quote ends the run. The word goes on afterwards, so `a"b c"d` is the single
        // word `ab cd`.
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
            else
                current.add (c, true);
            continue;
        }
        if (c == '"' || c == '\'')
        {
            lastWasPipe = false;
            quote = c;
            inWord = true;
            continue;
        }
        if (c == ' ')
        {
            // `lastWasPipe` is left as it is, so `a | | b` splits the same way as `a || b`.
            endWord();
            continue;
        }
        if (c == '|')
        {
            // A pipe needs no spaces around it: in `a|b` the word `a` is closed here, before the
            // new stage is opened.
            endWord();
            // "||" starts one new stage, as far as programs go.
            if (! lastWasPipe)
                stages.emplace_back();
            lastWasPipe = true;
            continue;
        }
        lastWasPipe = false;
        current.add (c, false);
        inWord = true;
    }
    endWord();
    return stages;
}

// Gives the form the program lists are compared with: `NPM.CMD` becomes `npm`. A folder part stays
// in the result, which matters to `isWhitelisted`; callers that want the bare name pass the result
// on to `baseName`.
juce::String programName (const juce::String& word)
{
    auto p = word.toLowerCase();
    for (const char* ending : { ".exe", ".cmd", ".bat" })
        if (p.endsWith (ending))
            p = p.upToLastOccurrenceOf (".", false, false);
    return p;
}

// A name without a slash comes back whole.
juce::String baseName (const juce::String& program)
{
    return program.fromLastOccurrenceOf ("/", false, false);
}

const juce::StringArray& refusedPrograms()
{
    // Entries are lower case without folder or ending, since they are compared with the base name:
    // `/bin/RM` is found as `rm`.
    static const juce::StringArray names { "sudo", "su",   "shutdown", "reboot", "halt",  "mkfs", "dd",     "diskutil",   "format", "chown", "chmod",
                                           "chgrp", "rm",  "mv",       "cp",     "ssh",   "scp",  "sftp",   "rsync",      "curl",   "wget",  "nc",
                                           "telnet", "bash", "sh",     "zsh",    "fish",  "powershell", "cmd", "eval",    "exec",   "open" };
    return names;
}

// Programs that start another program; they are judged by what they start.
const juce::StringArray& wrapperPrograms()
{
    // `setsid` is listed so that it is recognised as a wrapper, but `isCommandAllowed` refuses it
    // before skipping its options.
    static const juce::StringArray names { "env", "xargs", "nice", "nohup", "timeout", "setsid", "stdbuf", "command", "time" };
    return names;
}

// Options of a wrapper that take the next word as their value.
bool optionTakesValue (const juce::String& wrapper, const juce::String& option)
{
    // The whole word has to match. In `xargs -n 2 cat` the `2` is skipped as a value, while `-n2`
    // or `--max-args=2` is not in the table and counts as one word holding its own value.
    static const std::map<juce::String, juce::StringArray> table {
        { "env", { "-u", "--unset", "-C", "--chdir" } },
        { "xargs", { "-n", "-L", "-P", "-s", "-d", "-I", "-E", "-a", "--max-args", "--max-lines", "--max-procs", "--max-chars",
                     "--delimiter", "--arg-file", "--eof", "--replace" } },
        { "nice", { "-n", "--adjustment" } },
        { "timeout", { "-s", "-k", "--signal", "--kill-after" } },
        { "stdbuf", { "-i", "-o", "-e", "--input", "--output", "--error" } },
        { "time", { "-f", "-o", "--format", "--output" } },
    };
    const auto it = table.find (wrapper);
    return it != table.end() && it->second.contains (option);
}

// True for `A=1`, false for `=1` (no name) and for `--out=1` (a dash is not allowed in the name).
// Both the unwrapping of `env` and the path check of `NAME=value` words rely on it.
bool isAssignment (const juce::String& word)
{
    const int eq = word.indexOfChar ('=');
    if (eq <= 0)
        return false;
    for (int i = 0; i < eq; ++i)
        if (! (juce::CharacterFunctions::isLetterOrDigit (word[i]) || word[i] == '_'))
            return false;
    return true;
}

// Index of the word a wrapper starts (words.size() when it starts nothing), or -1 with a reason.
int skipWrapper (const juce::String& wrapper, const std::vector<juce::String>& words, int at, juce::String& reason)
{
    // For `timeout -k 5 10 make` the index goes from 1 to 3 past `-k 5`, then to 4 past the
    // duration `10`, and stops at `make`, so 4 is returned.
    int i = at + 1;
    bool timeoutDuration = wrapper == "timeout";
    while (i < (int) words.size())
    {
        const auto& w = words[(size_t) i];
        if (w == "--")
        {
            ++i;
            break;
        }
        // This has to come before the general option step, which would skip `-S` like any other
        // option and leave the command line inside it unjudged.
        if (wrapper == "env" && (w == "-S" || w.startsWith ("-S") || w.startsWith ("--split-string")))
        {
            reason = "env -S is not allowed: it runs a whole command line";
            return -1;
        }
        if (wrapper == "env" && isAssignment (w))
        {
            ++i;
            continue;
        }
        // A lone `-` is not treated as an option; it ends the scan and is taken for the program.
        if (w.startsWithChar ('-') && w.length() > 1)
        {
            i += optionTakesValue (wrapper, w) ? 2 : 1;
            continue;
        }
        // The first word of `timeout` that is not an option is its duration; the flag drops after
        // one, so the next such word is the program.
        if (timeoutDuration)
        {
            timeoutDuration = false;
            ++i;
            continue;
        }
        break;
    }
    // An option at the end that wants a value moves the index beyond the list: `nice -n` reaches 3
    // with two words, and is brought back to 2, meaning that nothing is started.
    return juce::jmin (i, (int) words.size());
}

// `program` still carries its folder part, so `/bin/ls` matches none of the lists and is refused
// although `ls` is allowed. `reason` is written just when the answer is false.
bool isWhitelisted (const juce::String& program, const std::vector<juce::String>& words, int at, juce::String& reason)
{
    // Redirections are already gone from `words`, so `node > out.txt` counts as `node` without an
    // argument.
    const bool hasArgument = at + 1 < (int) words.size();
    if (program == "git")
    {
        if (! hasArgument)
        {
            reason = "git needs a subcommand";
            return false;
        }
        // The subcommand has to follow `git` directly: `git -C sub status` is refused because `-C`
        // is looked up as the subcommand.
        static const juce::StringArray readOnly { "status", "diff", "log", "show", "branch", "blame", "ls-files", "rev-parse", "describe", "tag", "remote" };
        if (! readOnly.contains (words[(size_t) at + 1].toLowerCase()))
        {
            reason = "git subcommand not allowed (read-only set: status/diff/log/show/branch/blame/ls-files/rev-parse/describe/tag/remote): "
                     + words[(size_t) at + 1];
            return false;
        }
        return true;
    }
    static const juce::StringArray needArgument { "npm", "npx", "node", "python", "python3", "ruby" };
    if (needArgument.contains (program))
    {
        if (! hasArgument)
        {
            reason = program + " needs at least one argument (a bare " + program + " would open a REPL)";
            return false;
        }
        return true;
    }
    static const juce::StringArray anyWords { "pnpm", "yarn", "bun", "pip", "pip3", "make", "cmake", "cargo", "go", "mvn", "swift",
                                              "dotnet", "ls", "cat", "pwd", "which", "env", "wc", "head", "tail", "sort", "uniq" };
    if (anyWords.contains (program))
        return true;
    reason = "command not whitelisted: " + words[(size_t) at]
             + " -- allowed: npm/npx/pnpm/yarn/bun (any) | node|python3|make|cmake|cargo|go|mvn|ruby|swift|dotnet (with args) | git (read-only) | "
               "ls|cat|pwd|which|env|wc|head|tail|sort|uniq -- grep/find/rg are NOT commands here; use the search_code tool (regex + contextLines + "
               "single-file path)";
    return false;
}

// The one path check: resolved with links followed, inside the workspace root.
struct PathGate
{
    // Both references point at the caller's objects, which have to outlive the gate.
    const juce::String& rootText;
    const AgentCommandRunner::CheckPathFn& checkPath;
    juce::File rootFolder;
    // Set on the first call of `root`, whether it succeeds or fails, so the workspace check for
    // the root runs at most once per gate and later words reuse its answer.
    bool rootKnown = false;
    juce::String rootReason;

    // Asks the workspace check with an empty target to obtain the root folder itself. An empty
    // `rootFolder` stands for failure, which is why it is cleared when the check refuses, even if
    // the check had already filled it.
    bool root()
    {
        if (! rootKnown)
        {
            rootKnown = true;
            if (checkPath == nullptr)
                rootReason = "no workspace check installed";
            else if (! checkPath (rootText, {}, rootFolder, rootReason))
                rootFolder = juce::File();
        }
        return rootFolder != juce::File();
    }

    // `piece` is a word, or the value part of one; empty reason when it may be used.
    juce::String checkPiece (const juce::String& piece)
    {
        if (piece.isEmpty())
            return {};
        juce::String absolute;
        // Quoting makes no difference here. `~` and `~/x` become paths under the home folder and
        // then have to pass the same root test as an absolute path; `~name` is refused outright.
        if (piece.startsWithChar ('~'))
        {
            if (piece != "~" && ! piece.startsWith ("~/"))
                return "other users' home folders are outside the workspace";
            absolute = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + piece.substring (1);
        }
        else if (piece.startsWithChar ('/'))
        {
            absolute = piece;
        }
        else
        {
            // Splitting at slashes finds `..` as a whole segment: `src/../a` climbs, `a..b` does
            // not. A climbing word is checked whether or not it names an existing file.
            juce::StringArray segments;
            segments.addTokens (piece, "/", "");
            const bool climbs = segments.contains ("..");
            if (! climbs)
            {
                // A plain relative word matters only when it names something there (a link
                // inside the workspace can point out of it).
                if (! root())
                    return {};
                // `lstat` looks at the link and not at its target, so a link whose target is
                // missing still counts as existing and goes on to the root test. In `npm install`,
                // `install` normally names nothing in the folder and passes here.
                struct stat st {};
                if (::lstat (rootFolder.getChildFile (piece).getFullPathName().toRawUTF8(), &st) != 0)
                    return {};
            }
            if (! root())
                return rootReason;
            absolute = rootFolder.getFullPathName() + "/" + piece;
        }
        // Home and absolute paths reach this point without having asked for the root. The fallback
        // text covers a check that refuses without giving a reason, since an empty return would
        // mean acceptance.
        if (! root())
            return rootReason.isNotEmpty() ? rootReason : juce::String ("workspace root not allowed");
        if (! korvo::paths::isInsideRoot (rootFolder, absolute))
            return "it leads outside the workspace";
        return {};
    }

    juce::String checkWord (const Word& word)
    {
        // "{a,b}" and "{1..3}" expand into words that were never examined ("{}" alone stays text).
        for (int open = 0; open < word.text.length(); ++open)
        {
            // Each unquoted opening brace is followed up to its unquoted closing one, or to the
            // end of the word if there is none. `"{a,b}"` passes because its braces are quoted.
            // Looking one character past the last yields the terminating zero, so the test for two
            // dots needs no bounds check.
            if (word.text[open] != '{' || ! word.unquotedAt (open))
                continue;
            for (int i = open + 1; i < word.text.length() && ! (word.text[i] == '}' && word.unquotedAt (i)); ++i)
                if (word.unquotedAt (i) && (word.text[i] == ',' || (word.text[i] == '.' && word.text[i + 1] == '.')))
                    return "brace expansion is not allowed";
        }
        juce::StringArray pieces;
        // The value behind the equals sign is what may be a path: `--out=../x` is checked as
        // `../x`, and `A=/tmp/x` as `/tmp/x`.
        auto text = word.text;
        if (text.startsWithChar ('-') && text.containsChar ('='))
            text = text.fromFirstOccurrenceOf ("=", false, false);
        else if (isAssignment (text))
            text = text.fromFirstOccurrenceOf ("=", false, false);
        pieces.add (text);
        // A colon may separate several paths, so `lib:/opt/x` is checked whole, then as `lib` and
        // as `/opt/x`. Text with `://` stays whole; split at the colon, its remainder would begin
        // with a slash and be refused as an absolute path.
        if (text.containsChar (':') && ! text.contains ("://"))
            pieces.addTokens (text, ":", "");
        for (const auto& p : pieces)
            if (const auto why = checkPiece (p); why.isNotEmpty())
                return why;
        return {};
    }
};

juce::String redirectRefusal (const juce::String& target, const juce::String& why)
{
    return "redirect target must stay inside the workspace: " + target + " (" + why + ") -- write to a project-relative path, or use write_file";
}

// Takes the redirections out of a stage and returns the words left; the first target that may
// not be used goes to `reason`.
void stripRedirections (const Stage& stage, std::vector<Word>& left, PathGate& gate, const juce::String& rootText,
                        const AgentCommandRunner::CheckPathFn& checkPath, juce::String& reason)
{
    // Keeps the first refusal but lets the scan go on, so `left` is complete in any case and
    // `isCommandAllowed` can name a refused program ahead of a refused target.
    const auto refuse = [&reason] (const juce::String& why)
    {
        if (reason.isEmpty())
            reason = why;
    };
    for (size_t w = 0; w < stage.size(); ++w)
    {
        const auto& word = stage[w];
        int first = -1;
        for (int i = 0; i < word.text.length(); ++i)
            if ((word.text[i] == '>' || word.text[i] == '<') && word.unquotedAt (i))
            {
                first = i;
                break;
            }
        if (first < 0)
        {
            left.push_back (word);
            continue;
        }
        // Text before the operator is an argument, unless it is a descriptor number.
        const auto before = word.text.substring (0, first);
        // `2>err.txt` leaves no argument behind, while `foo>out.txt` leaves `foo`.
        if (before.isNotEmpty() && ! before.containsOnly ("0123456789"))
        {
            // Copied character by character so the quote marks go along; `checkWord` needs them to
            // tell quoted braces from unquoted ones.
            Word arg;
            for (int i = 0; i < first; ++i)
                arg.add (word.text[i], word.quoted[(size_t) i]);
            left.push_back (arg);
        }
        // Each run of operators is followed by its target (the next word when the run ends the word).
        int i = first;
        // One word can hold several redirections: `a>b>c` checks the target `b` on the first round
        // and `c` on the second.
        while (i < word.text.length())
        {
            // Taking the whole run at once makes `>>` one operator; handled singly, the first `>`
            // would seem to have an empty target.
            while (i < word.text.length() && (word.text[i] == '>' || word.text[i] == '<') && word.unquotedAt (i))
                ++i;
            int end = i;
            while (end < word.text.length() && ! ((word.text[end] == '>' || word.text[end] == '<') && word.unquotedAt (end)))
                ++end;
            auto target = word.text.substring (i, end);
            // For `> out.txt` the target is the next word. Advancing `w` consumes it, so the outer
            // loop does not also hand it on as an argument.
            if (target.isEmpty() && end >= word.text.length() && w + 1 < stage.size())
                target = stage[++w].text;
            i = end;
            if (target.isEmpty())
            {
                refuse ("redirect target is empty");
                continue;
            }
            juce::File resolved;
            juce::String why;
            if (checkPath == nullptr)
                refuse (redirectRefusal (target, "no workspace check installed"));
            else if (! checkPath (rootText, target, resolved, why))
                refuse (redirectRefusal (target, why));
            // The workspace check may take the name as written; the file it reaches counts.
            else if (gate.root() && ! korvo::paths::isInsideRoot (gate.rootFolder, resolved))
                refuse (redirectRefusal (target, "path escapes workspace root"));
        }
    }
}
} // namespace

//==============================================================================
bool AgentCommandRunner::isCommandAllowed (const juce::String& command, const juce::String& root, juce::String& reason,
                                           const CheckPathFn& checkPath)
{
    // Runs before quotes are interpreted, so these characters are refused inside quotes too:
    // `"a;b"` does not pass.
    if (command.containsAnyOf (";&`$()\r\n\t\\"))
    {
        reason = "these characters are not allowed (no command chaining, no command substitution, no newlines): & ; ` $ ( ) \\ -- this also "
                 "rules out 2>&1 (stderr is already merged into the captured output); pipes, plain redirects and quotes ARE allowed; for "
                 "code/file SEARCH use the search_code tool, not grep";
        return false;
    }

    const auto stages = splitStages (command);
    // Catches blank text. A leading or trailing pipe gives at least two stages instead and is
    // reported in the loop as an empty stage.
    if (stages.size() == 1 && stages[0].empty())
    {
        reason = "empty command";
        return false;
    }

    // Shared by all stages, so the root is resolved once for the whole command.
    PathGate gate { root, checkPath };
    for (size_t s = 0; s < stages.size(); ++s)
    {
        if (stages[s].empty())
        {
            reason = "empty pipeline stage";
            return false;
        }
        std::vector<Word> words;
        juce::String redirectReason, why;
        stripRedirections (stages[s], words, gate, root, checkPath, redirectReason);
        std::vector<juce::String> texts;
        for (const auto& w : words)
            texts.push_back (w.text);

        // The programs first: a refused one is named before any redirection.
        for (int at = 0; at < (int) texts.size();)
        {
            // Follows the chain of wrappers by base name and tests each link: in `nice env rm x`
            // it visits `nice`, `env` and then `rm`, which is refused. It ends at the first
            // program that is not a wrapper, or when the words run out.
            const auto program = programName (texts[(size_t) at]);
            const auto base = baseName (program);
            if (refusedPrograms().contains (base))
            {
                reason = "command refused (destructive / network / sub-shell): " + program
                         + " -- delete with delete_file, move with write_file + delete_file, fetch the web with fetch_url / download_file";
                return false;
            }
            if (! wrapperPrograms().contains (base))
                break;
            // Cancelling and shutting down kill the process group; a program in a session of its
            // own would be outside that group and keep running.
            if (base == "setsid")
            {
                reason = "command refused: setsid would start the program outside its task's process group";
                return false;
            }
            const int next = skipWrapper (base, texts, at, why);
            if (next < 0)
            {
                reason = why;
                return false;
            }
            at = next;
        }
        if (redirectReason.isNotEmpty())
        {
            reason = redirectReason;
            return false;
        }
        // Reached by a stage made of redirections alone, such as `> out.txt`, once its target has
        // been accepted.
        if (texts.empty())
        {
            reason = "empty command";
            return false;
        }

        // Every stage's program must be one of the allowed ones; a wrapper's is the program it
        // starts (env alone, which lists the environment, stays allowed).
        {
            int at = 0;
            for (;;)
            {
                const auto base = baseName (programName (texts[(size_t) at]));
                // Unlike the walk above, this one stops at a wrapper written with a folder.
                // `/usr/bin/env ls` is therefore judged as `/usr/bin/env`, which is not
                // whitelisted.
                if (! wrapperPrograms().contains (base) || texts[(size_t) at].containsChar ('/'))
                    break;
                // No test for -1 is needed: the first walk has been over the same wrappers and
                // returned already if one of them was refused.
                const int next = skipWrapper (base, texts, at, why);
                if (next >= (int) texts.size())
                {
                    // `env A=1` ends with `at` still on `env`, which the whitelist accepts; `nice
                    // -n 5` starts nothing either and is refused.
                    if (base == "env")
                        break;
                    reason = "command not whitelisted: " + texts[(size_t) at] + " -- it starts no program here";
                    return false;
                }
                at = next;
            }
            if (at < (int) texts.size() && ! isWhitelisted (programName (texts[(size_t) at]), texts, at, reason))
                return false;
        }

        // Covers the program name and all arguments. Redirection targets are no longer in `words`;
        // they were tested while being stripped.
        for (const auto& w : words)
            if (const auto refusal = gate.checkWord (w); refusal.isNotEmpty())
            {
                reason = "path must stay inside the workspace: " + w.text + " (" + refusal + ") -- name files relative to the project folder";
                return false;
            }
    }
    return true;
}

bool AgentCommandRunner::isCommandAllowed (const juce::String& command, const juce::String& root, juce::String& reason) const
{
    return isCommandAllowed (command, root, reason, shared->checkPath);
}

// Whole numbers are clamped to the allowed range, including a double such as 5000.0. Anything
// else, such as a string, a missing value or 1.5, gives the default.
int AgentCommandRunner::clampTimeout (const juce::var& requested)
{
    if (! (requested.isInt() || requested.isInt64()))
    {
        if (! requested.isDouble() || (double) requested != std::floor ((double) requested))
            return defaultTimeoutMs;
    }
    // Clamping in 64 bits before narrowing keeps a value too large for `int` from wrapping into a
    // small or negative one.
    const auto ms = (juce::int64) requested;
    return (int) juce::jlimit ((juce::int64) minTimeoutMs, (juce::int64) maxTimeoutMs, ms);
}

// Returns shell assignments ending in a space, ready to be put before the command, or an empty
// string when nothing is to be set. Just the first program counts: `cat x | npm i` gets no prefix.
// The registry text goes in unquoted, so it has to be a single shell word.
juce::String AgentCommandRunner::registryEnvironmentPrefix (const juce::String& command, const juce::String& registry)
{
    if (registry.isEmpty())
        return {};
    auto p = command.trim();
    if (p.startsWithChar ('"') || p.startsWithChar ('\''))
        p = p.substring (1);
    // Cuts at the first space or quote, so that `"npm" install`, its opening quote already
    // dropped, also comes out as `npm`.
    p = p.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("'", false, false);
    p = programName (p);
    static const juce::StringArray npmFamily { "npm", "npx", "pnpm", "yarn", "bun" };
    if (! npmFamily.contains (p))
        return {};
    return "npm_config_registry=" + registry + " NPM_CONFIG_REGISTRY=" + registry + " ";
}

// Recognises a single stage whose second word is an install verb: `npm install x` qualifies; `npm
// --silent install`, `npm ci | tail` and a bare `yarn` do not. `start` uses the answer to decide
// whether the sandbox is given the registry as reachable.
bool AgentCommandRunner::needsNetwork (const juce::String& command)
{
    const auto stages = splitStages (command);
    if (stages.size() != 1 || stages[0].size() < 2)
        return false;
    static const juce::StringArray npmFamily { "npm", "pnpm", "yarn", "bun" };
    static const juce::StringArray installs { "install", "i", "ci", "add" };
    return npmFamily.contains (baseName (programName (stages[0][0].text))) && installs.contains (stages[0][1].text.toLowerCase());
}

//==============================================================================
AgentCommandRunner::AgentCommandRunner() = default;

AgentCommandRunner::~AgentCommandRunner()
{
    shutdown();
}

namespace
{
// Keeps the newest bytes, at most maxLogChars of them (so never more characters), starting on
// a character boundary.
void appendCapped (std::string& log, const char* data, size_t n)
{
    // With a cap of 4, the six bytes of `aébcd` would be cut at index 2, the second byte of `é`.
    // UTF-8 continuation bytes have the top bits 10, so the loop moves on to index 3 and `bcd`
    // remains.
    log.append (data, n);
    const auto cap = (size_t) AgentCommandRunner::maxLogChars;
    if (log.size() <= cap)
        return;
    size_t start = log.size() - cap;
    while (start < log.size() && (static_cast<unsigned char> (log[start]) & 0xC0) == 0x80)
        ++start;
    log.erase (0, start);
}

juce::String tailOf (const std::string& log, int maxChars)
{
    // A UTF-8 character takes at most four bytes, so this window is enough for `maxChars`
    // characters without decoding the whole log. It may begin in the middle of a character.
    const size_t window = juce::jmin (log.size(), (size_t) maxChars * 4);
    return Scaffold::utf8Tail (log.data() + (log.size() - window), window, maxChars);
}

// Body of the detached thread, one per task. The pointers are taken by value to keep task, process
// and shared block alive after the runner has dropped them. The task lock is held briefly around
// its fields and not while reading or waiting, so `status` is not held up by a quiet process.
void runTask (std::shared_ptr<AgentCommandRunner::Shared> shared, std::shared_ptr<AgentCommandRunner::Task> task,
              std::shared_ptr<ProcessGroup> process, juce::String requestId, bool background, juce::uint32 startMs, int timeoutMs)
{
    std::vector<char> buffer ((size_t) AgentCommandRunner::readChunkBytes);
    bool outputEnded = false;
    for (;;)
    {
        if (task->cancelled.load())
        {
            process->terminate (AgentCommandRunner::stopGraceMs);
            break;
        }
        // Measured on the whole task: output still held open by something the shell left
        // counts as running.
        if (! background && juce::Time::getMillisecondCounter() - startMs >= (juce::uint32) timeoutMs)
        {
            // The unsigned subtraction above stays right when the millisecond counter wraps: from
            // 4294967000 to 200 gives 496. Background tasks skip this test and run until they end
            // or are cancelled.
            process->terminate (AgentCommandRunner::stopGraceMs);
            const std::lock_guard<std::mutex> g (task->lock);
            task->timedOut = true;
            break;
        }
        // Once the output has ended there is nothing left to read, so -1 leads straight to the
        // check for exit. While output keeps coming, the loop returns here without sleeping.
        const int n = outputEnded ? -1 : process->read (buffer.data(), (int) buffer.size(), 40);
        if (n > 0)
        {
            const std::lock_guard<std::mutex> g (task->lock);
            appendCapped (task->log, buffer.data(), (size_t) n);
            continue;
        }
        if (n < 0)
        {
            outputEnded = true;
            if (! process->isRunning())
                break;
            // With no read to wait in, this pause keeps the loop from spinning while the process
            // goes on with its output closed.
            juce::Thread::sleep (40);
        }
    }
    // The loop can end before the process has been seen to exit; this bounded wait gives the
    // status a chance to hold the real exit code.
    process->waitForExit (3000);
    const auto st = process->status();

    juce::String text;
    bool timedOut = false;
    int exitCode = -1;
    bool ok = false;
    {
        const std::lock_guard<std::mutex> g (task->lock);
        task->running = false;
        // A process that still has not ended is recorded as signalled, so `status` cannot report
        // it as successful. A signal is turned into the usual shell code: signal 9 gives 137.
        task->signalled = st.signalled || ! st.ended;
        task->exitCode = st.signalled ? 128 + st.signal : st.exitCode;
        timedOut = task->timedOut;
        exitCode = task->exitCode;
        // A command that exits with 0 after being told to stop for its timeout is still not a
        // success.
        ok = st.succeeded() && ! timedOut;
        if (! background)
            text = tailOf (task->log, AgentCommandRunner::maxReplyChars);
    }
    // A background task was answered in `start`, with its handle; its outcome is fetched through
    // `status`.
    if (background)
        return;
    juce::MessageManager::callAsync ([shared, requestId, text, timedOut, ok, exitCode, confinement = task->confinement,
                                      stopped = task->cancelled.load()]
    {
        juce::ignoreUnused (exitCode);
        // Tested on the message thread, because `shutdown` may have run between posting this call
        // and its delivery.
        if (! shared->alive.load() || ! shared->reply)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("exitOk", ok);
        o->setProperty ("timedOut", timedOut);
        o->setProperty ("log", text);
        o->setProperty ("sandbox", confinement);
        if (stopped)
            o->setProperty ("stopped", true);
        // `true` says that the command was run; whether it succeeded is in `exitOk`. A timed-out
        // or stopped command is therefore answered this way too.
        shared->reply (requestId, true, juce::var (o));
    });
}
} // namespace

// Returns the handle, or an empty string after `shutdown` or when the process cannot be spawned;
// the second case also sends a failure reply. A foreground command is answered when it ends, a
// background one at once.
juce::String AgentCommandRunner::start (const juce::String& command, const juce::File& folder, const juce::String& requestId,
                                        bool background, int timeoutMs)
{
    auto& s = shared;
    if (! s->alive.load())
        return {};

    // Finished handles are gathered first and erased afterwards, since erasing inside the loop
    // would invalidate its iterator. Running tasks are not dropped, and a dropped handle becomes
    // unknown to `status`.
    juce::StringArray finished;
    for (const auto& [handle, task] : s->tasks)
    {
        const std::lock_guard<std::mutex> g (task->lock);
        if (! task->running)
            finished.add (handle);
    }
    while (finished.size() > maxFinishedTasks)
    {
        s->tasks.erase (finished[0]);
        finished.remove (0);
    }

    // The counter is shared by all runners in the process, which makes handles unique; clock
    // digits are added, as in `cmd-7-48213`.
    static std::atomic<int> counter { 0 };
    const auto number = ++counter;
    const auto handle = "cmd-" + juce::String (number) + "-" + juce::String (juce::Time::getApproximateMillisecondCounter() % 100000);
    auto task = std::make_shared<Task>();
    task->command = command;

    korvo::platform::Sandbox::Options confinement;
    confinement.workspace = folder;
    if (needsNetwork (command))
        confinement.onlyReaches = Scaffold::npmRegistry();
    const auto registry = Scaffold::npmRegistryOverride();
    juce::String error;
    // The registry assignments are added here, after the policy has judged the bare command, and
    // are not part of `task->command`.
    auto process = korvo::platform::Sandbox::spawnShell (registryEnvironmentPrefix (command, korvo::platform::Sandbox::reachableUrl (registry)) + command, confinement,
                                                         ProcessGroup::Output::pipe, error);
    if (process == nullptr)
    {
        if (s->reply)
            s->reply (requestId, false, "command refused: " + error);
        return {};
    }
    // Filled in before the thread starts, because `runTask` reads it without the lock.
    task->confinement = korvo::platform::Sandbox::describe (confinement);
    task->process = process;
    s->tasks[handle] = task;
    if (background && s->reply)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("handle", handle);
        o->setProperty ("sandbox", task->confinement);
        s->reply (requestId, true, juce::var (o));
    }
    // The timeout is clamped again for callers that did not pass it through `clampTimeout`.
    std::thread (runTask, s, task, process, requestId, background, juce::Time::getMillisecondCounter(),
                 juce::jlimit (minTimeoutMs, maxTimeoutMs, timeoutMs)).detach();
    return handle;
}

// An unknown handle gives a void value. The lock makes the fields belong to one moment, and
// `exitOk` stays false while the task runs.
juce::var AgentCommandRunner::status (const juce::String& handle) const
{
    const auto it = shared->tasks.find (handle);
    if (it == shared->tasks.end())
        return {};
    auto& task = *it->second;
    const std::lock_guard<std::mutex> g (task.lock);
    auto* o = new juce::DynamicObject();
    o->setProperty ("running", task.running);
    o->setProperty ("exitOk", ! task.running && task.exitCode == 0 && ! task.timedOut && ! task.signalled);
    o->setProperty ("timedOut", task.timedOut);
    o->setProperty ("log", tailOf (task.log, maxReplyChars));
    return juce::var (o);
}

bool AgentCommandRunner::cancel (const juce::String& handle)
{
    const auto it = shared->tasks.find (handle);
    if (it == shared->tasks.end())
        return false;
    // Set before the kill: a worker that sees the process die then finds the flag and reports the
    // command as stopped. The return value says that the handle was known, not that the task was
    // still running.
    it->second->cancelled.store (true);
    // The group goes now; the worker notices on its next round.
    if (it->second->process != nullptr)
        it->second->process->kill();
    return true;
}

void AgentCommandRunner::shutdown()
{
    auto& s = shared;
    // The exchange lets one call do the work and later ones return. From here on `start` refuses
    // and finished workers drop their replies.
    if (! s->alive.exchange (false))
        return;
    for (auto& [handle, task] : s->tasks)
    {
        task->cancelled.store (true);
        if (task->process != nullptr)
            task->process->kill();
    }
    // Releases just this table's hold on the tasks; workers that are still winding down keep
    // theirs through their own pointers.
    s->tasks.clear();
}
