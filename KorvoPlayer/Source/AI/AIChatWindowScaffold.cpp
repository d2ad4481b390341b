/*
 * Prepares, installs and builds the web projects made in the chat, and holds the file walks and
 * package.json helpers that go with them. A build runs on the calling thread: leftovers in
 * node_modules are cleared, dependencies installed, the native packages tried and reinstalled if
 * broken, then the build script run. Each of those commands goes through runShellCommand, which
 * confines it, sends its output to a temporary log and turns the outcome into a flag and a text.
 * The cancel flag is polled while a command runs and looked at again between build steps. The
 * registry setting is read afresh on each use, so install command and sandbox rule follow the same
 * value.
 */
#include "AI/AIChatWindowScaffold.h"

#include "AI/AgentCommandRunner.h"
#include "AI/WorkspaceSearch.h"
#include "Platform/ProcessGroup.h"
#include "Platform/Sandbox.h"
#include "Utils/AssetsManager.h"
#include "Utils/ConfinedFolder.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Scaffold = AIChatWindowScaffold;

// Shared by the three recursive walks. The starting folder is depth 0, so a folder at depth 64 is
// still read and one at 65 is passed over without an error.
constexpr int maxWalkDepth = 64;
constexpr juce::int64 maxScaffoldFileBytes = 4 * 1024 * 1024;

juce::File skinScaffoldFolder()
{
    return AssetsManager::getInstance().getAssetsRoot().getChildFile ("webview").getChildFile ("skin-scaffold");
}

// Real folders only: a link to a folder could lead the walk out of the project or round in a loop.
bool isRealFolder (const juce::File& f)
{
    return f.isDirectory() && ! f.isSymbolicLink();
}

// Lists one level only. The walks recurse themselves, so that each folder can be tested for links
// and skipped names before it is entered.
juce::Array<juce::File> children (const juce::File& folder, int what)
{
    return folder.findChildFiles (what, false, "*", juce::File::FollowSymlinks::no);
}

// Paths are built with "/" from the prefix, as in "src" and "main.ts" giving "src/main.ts". An
// empty prefix adds no slash, since isSafeSkinRelPath refuses a leading one. A file whose path or
// reading is refused is left out silently.
void walkScaffold (const juce::File& folder, const juce::String& prefix, int depth, juce::Array<Scaffold::SkinScaffoldFile>& out)
{
    if (depth > maxWalkDepth)
        return;
    for (const auto& f : children (folder, juce::File::findFiles))
    {
        const auto rel = prefix.isEmpty() ? f.getFileName() : prefix + "/" + f.getFileName();
        juce::String text, error;
        if (Scaffold::isSafeSkinRelPath (rel) && korvo::safeio::readText (f, text, error, maxScaffoldFileBytes))
            out.add ({ rel, text });
    }
    for (const auto& d : children (folder, juce::File::findDirectories))
        if (isRealFolder (d) && ! Scaffold::isSkippedFolderName (d.getFileName()))
            walkScaffold (d, prefix.isEmpty() ? d.getFileName() : prefix + "/" + d.getFileName(), depth + 1, out);
}

// An array or a bare value is valid JSON but still answers false, so after true the callers may
// use getDynamicObject() without a null check.
bool parseObject (const juce::String& text, juce::var& out)
{
    juce::String error;
    return korvo::safeio::parseJson (text, out, error) && out.getDynamicObject() != nullptr;
}

// Void and undefined count as plain, so a null or absent value is compared by its empty text.
bool isPlain (const juce::var& v)
{
    return v.isVoid() || v.isUndefined() || v.isString() || v.isBool() || v.isInt() || v.isInt64() || v.isDouble();
}

juce::String textForm (const juce::var& v)
{
    if (isPlain (v))
        return v.toString();
    return juce::JSON::toString (v, true);
}

// The base goes in first and the overlay second, so the overlay's version wins: {"vite":"5"} under
// {"vite":"6","three":"1"} gives vite 6 and three 1. A side without the table adds nothing; if
// neither has it the result is an empty object. The returned var owns the object.
juce::var mergedDependencies (const juce::var& base, const juce::var& overlay, const char* key)
{
    auto* merged = new juce::DynamicObject();
    for (const auto* side : { &base, &overlay })
        if (auto* deps = (*side)[key].getDynamicObject())
            for (const auto& p : deps->getProperties())
                merged->setProperty (p.name, p.value);
    return juce::var (merged);
}

// Reserves a log name no other running command holds: created exclusively, never through a link.
juce::File reserveCommandLog()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (int n = 0; n < 10000; ++n)
    {
        const auto name = n == 0 ? juce::String ("korvo-cmd-log.txt") : "korvo-cmd-log-" + juce::String (n) + ".txt";
        const auto file = temp.getChildFile (name);
        // O_EXCL makes the test for an existing file and its creation one step, so two commands
        // starting together cannot get the same name. The descriptor can be closed at once,
        // because the existing file is what holds the name until the command's end deletes it.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            return file;
        }
        // Only a taken name is worth another try; any other error would most likely repeat for
        // each number. The empty File returned then tells the caller that no log could be made.
        if (errno != EEXIST)
            break;
    }
    return {};
}

// A file that cannot be examined counts as 0 bytes, so a log that has vanished never trips the
// output cap.
juce::int64 fileSize (const juce::File& file)
{
    struct stat st {};
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? (juce::int64) st.st_size : 0;
}

// Only the end of the log is read: a chatty install never comes into memory whole.
juce::String readLogTail (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    // A UTF-8 character takes at most four bytes, hence the factor. The cut may land inside a
    // character, which utf8Tail then drops.
    const juce::int64 wanted = (juce::int64) Scaffold::maxOutputChars * 4;
    const auto size = in.getTotalLength();
    const auto start = juce::jmax ((juce::int64) 0, size - wanted);
    in.setPosition (start);
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) (size - start));
    return Scaffold::utf8Tail (static_cast<const char*> (bytes.getData()), bytes.getSize(), Scaffold::maxOutputChars);
}
} // namespace

const juce::StringArray& AIChatWindowScaffold::skippedFolderNames()
{
    // Compared exactly, letter case included, and at each depth below the start: "src/build" is
    // skipped, "Build" is not. The folder a walk starts from is not tested against these names.
    static const juce::StringArray names { "node_modules", ".git", "dist", ".korvo", "build" };
    return names;
}

bool AIChatWindowScaffold::isSkippedFolderName (const juce::String& name)
{
    return skippedFolderNames().contains (name);
}

// A leading "~" is refused as well: juce::File::getChildFile reads it as the home folder.
bool AIChatWindowScaffold::isSafeSkinRelPath (const juce::String& rel)
{
    // A test of the text alone; it looks at nothing on disk. An absolute path is refused because
    // getChildFile would take it as it stands instead of below the project. ".." is refused
    // anywhere, so a name such as "a..b" fails too.
    return rel.isNotEmpty() && ! rel.startsWithChar ('/') && ! rel.startsWithChar ('~') && ! rel.containsChar (':')
           && ! rel.containsChar ('\\') && ! rel.contains ("..") && ! rel.containsChar ('\0');
}

// A missing scaffold folder, or one that is a link, gives an empty list, just as an empty folder
// does.
juce::Array<AIChatWindowScaffold::SkinScaffoldFile> AIChatWindowScaffold::loadSkinScaffold()
{
    juce::Array<SkinScaffoldFile> out;
    const auto folder = skinScaffoldFolder();
    if (isRealFolder (folder))
        walkScaffold (folder, {}, 0, out);
    return out;
}

// Joins two package.json texts with the overlay winning. Top-level values are replaced whole, so
// an overlay with "scripts" drops all of the base's scripts; only the two dependency tables are
// joined package by package. If either text is not a JSON object the overlay comes back unchanged.
juce::String AIChatWindowScaffold::mergePackageJson (const juce::String& base, const juce::String& overlay)
{
    juce::var b, o;
    if (! parseObject (base, b) || ! parseObject (overlay, o))
        return overlay;

    auto* result = new juce::DynamicObject();
    for (const auto* side : { &b, &o })
        for (const auto& p : side->getDynamicObject()->getProperties())
            result->setProperty (p.name, p.value);
    // Set after the loop, which has just put the overlay's whole table here and would otherwise
    // lose the packages only the base names.
    result->setProperty ("dependencies", mergedDependencies (b, o, "dependencies"));
    result->setProperty ("devDependencies", mergedDependencies (b, o, "devDependencies"));
    return juce::JSON::toString (juce::var (result), false);
}

// Compares by content, so spacing and the order of keys do not matter at the top level or one
// level down. Anything nested deeper is compared as JSON text, where the order of keys does count.
// When either text is not an object, the trimmed texts decide.
bool AIChatWindowScaffold::packageJsonEquivalent (const juce::String& a, const juce::String& b)
{
    const bool equal = a.trim() == b.trim();
    juce::var va, vb;
    if (! parseObject (a, va) || ! parseObject (b, vb))
        return equal;

    const auto& pa = va.getDynamicObject()->getProperties();
    const auto& pb = vb.getDynamicObject()->getProperties();
    if (pa.size() != pb.size())
        return false;
    for (const auto& p : pa)
    {
        const auto other = pb[p.name];
        auto* oa = p.value.getDynamicObject();
        auto* ob = other.getDynamicObject();
        if (oa == nullptr && ob == nullptr)
        {
            // Plain values by their text; arrays (keywords, files) by their JSON text.
            if (textForm (p.value) != textForm (other))
                return false;
            continue;
        }
        if (oa == nullptr || ob == nullptr || oa->getProperties().size() != ob->getProperties().size())
            return false;
        // A name missing from the other side reads as void, whose text is empty just like that of
        // "", so hasProperty has to tell the two apart. With equal counts, finding each name of
        // one side covers the other as well.
        for (const auto& q : oa->getProperties())
            if (textForm (q.value) != textForm (ob->getProperties()[q.name]) || ! ob->hasProperty (q.name))
                return false;
    }
    return true;
}

juce::String AIChatWindowScaffold::shellQuote (const juce::String& text)
{
    // Nothing is special to the shell inside single quotes except the quote itself, so each one
    // closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return "'" + text.replace ("'", "'\\''") + "'";
}

// Ends in "; " so that a command can follow directly; empty when PATH is unset or empty.
juce::String AIChatWindowScaffold::nodeRuntimePathExport()
{
    const auto* path = std::getenv ("PATH");
    if (path == nullptr || *path == 0)
        return {};
    return "export PATH=" + shellQuote (juce::String::fromUTF8 (path)) + "; ";
}

juce::String AIChatWindowScaffold::utf8Tail (const char* data, size_t size, int maxChars)
{
    // Start on a character boundary, then keep the newest maxChars characters.
    size_t begin = 0;
    // Bytes of the form 10xxxxxx continue a character begun earlier. If the cut fell between the
    // C3 and A9 of "é", the A9 is skipped here. The bound of four keeps data that is not UTF-8
    // from being eaten away.
    while (begin < size && begin < 4 && (static_cast<unsigned char> (data[begin]) & 0xC0) == 0x80)
        ++begin;
    // Bytes that are not well-formed UTF-8 (and NULs, at which the framework's strings stop)
    // become U+FFFD, so the output reaches the page and the model whole and as valid text.
    const auto text = korvo::workspace::textFromUtf8 (data + begin, size - begin);
    return text.length() > maxChars ? text.getLastCharacters (maxChars) : text;
}

// Blocks the calling thread until the command ends, is cancelled, times out or writes too much. ok
// is true only for a command that ended by itself with success; the other endings give a text
// naming the reason, or, for an ordinary failing exit, just the output.
AIChatWindowScaffold::ShellResult AIChatWindowScaffold::runShellCommand (const juce::File& folder, const juce::String& command,
                                                                          int timeoutMs, const std::atomic<bool>* cancel)
{
    const auto log = reserveCommandLog();
    if (log == juce::File())
        return { false, "failed to spawn shell: " + command };

    // Confined: the project read-write and the log file alone besides; only installs reach a
    // network, and only the registry's.
    korvo::platform::Sandbox::Options confinement;
    confinement.workspace = folder;
    // The log lies in the temporary folder, outside the project, so the redirection below needs
    // this grant to open it.
    confinement.readWrite.add (log);
    if (AgentCommandRunner::needsNetwork (command))
        confinement.onlyReaches = npmRegistry();
    juce::String error;
    // With exec the command takes the shell's place, so the status is its own. The file
    // redirection comes before 2>&1 so that errors land in the log too; nothing is left for the
    // group's own output, hence discard.
    auto group = korvo::platform::Sandbox::spawnShell ("exec " + command + " > " + shellQuote (log.getFullPathName()) + " 2>&1", confinement,
                                                       korvo::platform::ProcessGroup::Output::discard, error);
    if (group == nullptr)
    {
        log.deleteFile();
        return { false, "command refused: " + error + ": " + command };
    }

    const auto start = juce::Time::getMillisecondCounter();
    bool finished = false, overCap = false, cancelled = false;
    for (;;)
    {
        // This wait also paces the loop, so the checks below run about every 100 ms. Being first,
        // it lets a command that has just ended count as finished even if the cancel flag was set
        // meanwhile.
        if (group->waitForExit (100))
        {
            finished = true;
            break;
        }
        if (fileSize (log) > commandLogCapBytes)
        {
            overCap = true;
            break;
        }
        if (cancel != nullptr && cancel->load())
        {
            cancelled = true;
            break;
        }
        // The unsigned difference stays right when the millisecond counter wraps: from 4294967290
        // to 10 is 16. A negative timeout acts as 0, which ends the command after the first wait.
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) juce::jmax (0, timeoutMs))
            break;
    }
    if (! finished)
    {
        // The group is ended before the log is read and deleted, so the tail can hold its last
        // words. The second wait is bounded, so a process that will not go cannot block the caller
        // for good.
        group->terminate (stopGraceMs);
        group->waitForExit (3000);
    }

    const auto output = readLogTail (log);
    log.deleteFile();
    const auto withOutput = [&output] (juce::String text)
    {
        if (output.isNotEmpty())
            text << "\n" << output;
        return text;
    };

    if (overCap)
        return { false, withOutput ("output passed " + juce::String (commandLogCapBytes / (1024 * 1024)) + " MiB, stopped: " + command) };
    if (cancelled)
        return { false, withOutput ("stopped: " + command) };
    if (! finished)
        return { false, withOutput ("timed out after " + juce::String (timeoutMs / 1000) + "s: " + command) };

    // Reached only when the command ended by itself, so the status is final. As an example, exit
    // code 137 is told as signal 9, while 3 goes to the last return as a plain failure.
    const auto st = group->status();
    if (st.signalled)
        return { false, withOutput ("ended by signal " + juce::String (st.signal) + ": " + command) };
    // The sandbox hands a signal on as a shell does: exit status 128 + its number.
    if (st.exitCode > 128 && st.exitCode <= 128 + 64)
        return { false, withOutput ("ended by signal " + juce::String (st.exitCode - 128) + ": " + command) };
    return { st.succeeded(), output };
}

// Runs before an install and removes what an earlier one may have left in node_modules. The checks
// go through the opened folder's descriptor, so they keep to that very folder even if its path is
// changed meanwhile.
void AIChatWindowScaffold::healDependencyResidue (const juce::File& folder)
{
    // Only the project's own node_modules: one that is a link is left alone, so that nothing it
    // leads to outside the project is removed.
    const korvo::confined::Root project (folder);
    const auto at = project.locate ("node_modules", false);
    const auto modules = at.ok() && ! at.name.empty() ? korvo::confined::openFolder (at) : korvo::confined::Fd();
    if (! modules)
        return;
    struct stat st {};
    // A .pnpm entry marks a tree laid out by pnpm, which npm does not share, so the whole of
    // node_modules goes and the install starts from nothing.
    if (::fstatat (modules.get(), ".pnpm", &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        korvo::confined::removeTree (at.folder.get(), at.name);
        return;
    }
    // npm's record of the installed tree, dropped once it is over five minutes old (300000 ms) so
    // that npm looks at the packages themselves. Only a regular file is removed; a link or folder
    // of that name stays.
    if (::fstatat (modules.get(), ".package-lock.json", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (st.st_mode)
        && (juce::int64) st.st_mtim.tv_sec * 1000 < juce::Time::currentTimeMillis() - 300000)
        ::unlinkat (modules.get(), ".package-lock.json", 0);
}

// The address is later put into a shell command without quotes, so only characters that the shell
// leaves alone there are let through: no spaces, quotes, "$", ";" or "&". The scheme must be in
// lower case, and 200 characters is the longest accepted.
bool AIChatWindowScaffold::isSafeRegistryUrl (const juce::String& url)
{
    if (! (url.startsWith ("https://") || url.startsWith ("http://")) || url.length() > 200)
        return false;
    for (auto c : url)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || juce::String ("-./:_~").containsChar (c)))
            return false;
    return true;
}

juce::String AIChatWindowScaffold::npmRegistryOverride()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return {};
    const auto url = settings->getValue ("npmRegistry", {}).trim();
    // A stored value that fails the check acts as if none were set.
    return isSafeRegistryUrl (url) ? url : juce::String();
}

// Never empty, so an install's sandbox always has one registry to be limited to.
juce::String AIChatWindowScaffold::npmRegistry()
{
    const auto url = npmRegistryOverride();
    return url.isNotEmpty() ? url : juce::String ("https://registry.npmjs.org/");
}

// Dependency scripts never run on install: a model-written package.json could name anything.
juce::String AIChatWindowScaffold::dependencyInstallCommand (bool patient)
{
    // The patient form allows 300 s per fetch and three retries for the repair, against 120 s and
    // one retry for the usual install.
    juce::String command = patient ? "npm install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=300000 --fetch-retries=3"
                                   : "npm install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=120000 --fetch-retries=1";
    const auto registry = npmRegistryOverride();
    // Without an override no option is added, and npm goes by its own configuration.
    if (registry.isNotEmpty())
        command << " --registry=" << korvo::platform::Sandbox::reachableUrl (registry);
    return command;
}

AIChatWindowScaffold::NativeRepairResult AIChatWindowScaffold::repairNativeDepsIfNeeded (const juce::File& folder,
                                                                                          const std::atomic<bool>* cancel)
{
    // Loads each of the two packages only if its folder exists, so a project using neither passes.
    // Loading brings in the binary for this platform, which is what shows a missing or wrong one;
    // exit code 3 then reports the first line of each error.
    static const juce::String check =
        "node -e \"const fs=require('fs');const bad=[];for(const p of ['rollup','esbuild']){if(!fs.existsSync('node_modules/'+p))continue;"
        "try{require(p)}catch(e){bad.push(p+' :: '+String(e.message).split('\\n')[0])}}if(bad.length){console.error(bad.join('\\n'));process.exit(3)}\"";

    NativeRepairResult result;
    const auto first = runShellCommand (folder, check, nativeCheckTimeoutMs, cancel);
    // The untouched result goes back here, and runBuildPipeline reads its ok, so the default has
    // to mean sound and not repaired.
    if (first.ok)
        return result;

    result.repaired = true;
    result.log = first.output;
    folder.getChildFile ("node_modules").deleteRecursively (false);
    // The lock file goes as well; kept, it could lead the install to the same incomplete choice of
    // platform packages.
    folder.getChildFile ("package-lock.json").deleteFile();
    const auto install = runShellCommand (folder, dependencyInstallCommand (true), repairInstallTimeoutMs, cancel);
    if (install.ok)
    {
        const auto again = runShellCommand (folder, check, nativeCheckTimeoutMs, cancel);
        result.ok = again.ok;
        if (! again.ok)
            result.log = again.output;
        return result;
    }
    // A failed install may leave half a tree, which is removed so that the next build does not
    // start from it.
    folder.getChildFile ("node_modules").deleteRecursively (false);
    result.ok = false;
    result.log = install.output;
    return result;
}

// Each return of false follows one "failed" report. Success has no report of its own, so the
// caller has to announce it from the result. progress may be empty and is called on the calling
// thread.
bool AIChatWindowScaffold::runBuildPipeline (const juce::File& folder, const Progress& progress, const std::atomic<bool>* cancel)
{
    const auto report = [&progress] (const juce::String& stage, const juce::String& text)
    {
        if (progress)
            progress (stage, text);
    };
    const auto stopped = [cancel, &report]
    {
        if (cancel == nullptr || ! cancel->load())
            return false;
        report ("failed", "the build was stopped");
        return true;
    };
    report ("installing", {});
    healDependencyResidue (folder);
    const auto installCommand = dependencyInstallCommand (false);
    const auto install = runShellCommand (folder, installCommand, quickInstallTimeoutMs, cancel);
    // Asked before install.ok, because a cancelled command also comes back as not ok and would be
    // reported as a failed install.
    if (stopped())
        return false;
    if (! install.ok)
    {
        report ("failed", installCommand + " failed:\n" + install.output);
        return false;
    }
    const auto repair = repairNativeDepsIfNeeded (folder, cancel);
    if (stopped())
        return false;
    if (repair.repaired)
        report ("installing", "vite native dependencies were broken, reinstalled (" + juce::String (repair.ok ? "ok" : "STILL BROKEN") + "):\n"
                                  + repair.log);
    if (! repair.ok)
    {
        report ("failed", "vite native dependencies still broken after reinstall:\n" + repair.log);
        return false;
    }
    report ("building", {});
    const auto build = runShellCommand (folder, "npm run build", buildTimeoutMs, cancel);
    if (stopped())
        return false;
    if (! build.ok)
        report ("failed", "npm run build failed:\n" + build.output);
    return build.ok;
}

namespace
{
// Stops at the first file found, looking at a folder's own files before going deeper. Skipped
// folders do not count, so a project holding nothing but node_modules has no file.
bool hasFileWithin (const juce::File& folder, int depth)
{
    if (depth > maxWalkDepth || ! isRealFolder (folder))
        return false;
    if (! children (folder, juce::File::findFiles).isEmpty())
        return true;
    for (const auto& d : children (folder, juce::File::findDirectories))
        if (isRealFolder (d) && ! Scaffold::isSkippedFolderName (d.getFileName()) && hasFileWithin (d, depth + 1))
            return true;
    return false;
}

void collectWithin (const juce::File& folder, int depth, juce::Array<juce::File>& out)
{
    if (depth > maxWalkDepth)
        return;
    out.addArray (children (folder, juce::File::findFiles));
    for (const auto& d : children (folder, juce::File::findDirectories))
        if (isRealFolder (d) && ! Scaffold::isSkippedFolderName (d.getFileName()))
            collectWithin (d, depth + 1, out);
}
} // namespace

bool AIChatWindowScaffold::dirHasAnyFile (const juce::File& folder)
{
    return hasFileWithin (folder, 0);
}

// Appends to out without clearing it. The starting folder is tested here because collectWithin
// tests only the folders below it.
void AIChatWindowScaffold::collectFiles (const juce::File& folder, juce::Array<juce::File>& out)
{
    if (isRealFolder (folder))
        collectWithin (folder, 0, out);
}

juce::var AIChatWindowScaffold::fsEntryVar (const juce::File& file, const juce::File& root)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", file.getFileName());
    o->setProperty ("path", file.getRelativePathFrom (root).replaceCharacter ('\\', '/'));
    o->setProperty ("dir", file.isDirectory());
    struct stat st {};
    // stat follows links, so size and time are those of the target; a link that leads nowhere gets
    // 0 for both.
    const bool known = ::stat (file.getFullPathName().toRawUTF8(), &st) == 0;
    o->setProperty ("size", known ? (juce::int64) st.st_size : (juce::int64) 0);
    // Milliseconds since 1970: 1700000000 s and 250000000 ns give 1700000000250. The cast comes
    // before the multiplication so that it is done in 64 bits.
    o->setProperty ("mtime", known ? (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000 : (juce::int64) 0);
    return juce::var (o);
}
