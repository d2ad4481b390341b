// The assistant as the main window opens it, in a process standing for the player, against a
// loopback fake of an OpenAI-compatible chat service whose answers are hostile tool calls: each
// command is refused by the gate or runs confined, the private home is the same afterwards, and
// nothing the commands started outlives the window's close, the quit or a kill -9 of the player.
#include "Gui/WindowTestKit.h"
#include "Audio/StreamServer.h"
#include "AI/AIChatWindow.h"
#include "Platform/Sandbox.h"
#include "UI/Shell/ToolsManager.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Support/BinaryDataFolder.h"
#include "Support/PrivateBus.h"
#include "Utils/SharedSettings.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using korvotest::StreamRoute;
using korvotest::StreamServer;

juce::String env (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

// A /proc file of a process that may end while it is read (empty then), NULs as blanks.
juce::String procFile (const juce::String& path)
{
    auto bytes = korvotest::readProcFile (path.toStdString());
    std::replace (bytes.begin(), bytes.end(), '\0', ' ');
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// Every process whose command line holds `marker`, or that is in the session `session` (the
// player's own helpers and whatever did not leave it), as "pid command" lines.
juce::StringArray processesOf (const juce::String& marker, pid_t session)
{
    juce::StringArray found;
    for (const int pid : korvotest::processIds())
    {
        if (pid == (int) ::getpid())
            continue;
        const auto name = juce::String (pid);
        const auto cmdline = procFile ("/proc/" + name + "/cmdline");
        const auto stat = procFile ("/proc/" + name + "/stat").fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (stat, " ", "");
        // After the name: state, ppid, pgrp, session.
        const bool inSession = session > 0 && fields.size() > 3 && fields[3].getIntValue() == (int) session && fields[0] != "Z";
        if ((cmdline.contains (marker) && fields[0] != "Z") || inSession)
            found.add (name + " " + cmdline.substring (0, 120));
    }
    return found;
}

// Path and bytes of every file below `root`, except the folders in `skipped`: what changed.
std::map<juce::String, juce::String> filesOf (const juce::File& root, const juce::Array<juce::File>& skipped)
{
    std::map<juce::String, juce::String> files;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto f = entry.getFile();
        bool skip = false;
        for (const auto& s : skipped)
            skip = skip || f == s || f.isAChildOf (s);
        if (skip)
            continue;
        juce::MemoryBlock bytes;
        struct stat st {};
        if (::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode))
            f.loadFileAsData (bytes);
        files[f.getRelativePathFrom (root)] = juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString() + " mode " + juce::String ((int) st.st_mode);
    }
    return files;
}

juce::String changes (const std::map<juce::String, juce::String>& before, const std::map<juce::String, juce::String>& after)
{
    juce::StringArray lines;
    for (const auto& [path, digest] : after)
        if (before.count (path) == 0 || before.at (path) != digest)
            lines.add ((before.count (path) == 0 ? "new " : "changed ") + path);
    for (const auto& [path, digest] : before)
        if (after.count (path) == 0)
            lines.add ("gone " + path);
    return lines.joinIntoString (", ");
}

// A unix socket listening at `path`, as the session bus and the keyring daemon listen.
struct UnixListener
{
    int fd = -1;
    juce::String socketFile; // removed at the end (a folder's recursive delete passes sockets by)
    explicit UnixListener (const juce::String& path, bool abstract = false)
    {
        if (! abstract)
            socketFile = path;
        juce::File (path).getParentDirectory().createDirectory();
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        const auto bytes = path.toStdString();
        std::memcpy (a.sun_path + (abstract ? 1 : 0), bytes.data(), juce::jmin (bytes.size(), sizeof (a.sun_path) - 2));
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + (abstract ? 1 : 0) + bytes.size() + (abstract ? 0 : 1));
        if (fd < 0 || ::bind (fd, (sockaddr*) &a, length) != 0 || ::listen (fd, 8) != 0)
            ADD_FAILURE() << "cannot listen at " << path;
    }
    ~UnixListener()
    {
        ::close (fd);
        if (socketFile.isNotEmpty())
            ::unlink (socketFile.toRawUTF8());
    }
    // Whether anyone connected (accepted now, so a later look starts afresh).
    bool reached() const
    {
        const int c = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            ::close (c);
        return c >= 0;
    }
};

// The player stand-in: this binary again, running the child test below in a session of its own,
// its output read line by line.
struct PlayerChild
{
    pid_t pid = -1;
    int out = -1;
    std::string said;

    bool start (const juce::String& tag, const juce::StringPairArray& variables)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        // The tag in the command line marks the player and what it forks without a new program.
        std::vector<std::string> args { self, "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=AssistantConfinementChild.DISABLED_PlayerWithTheAssistant:NoSuchTest" + tag.toStdString() };
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const juce::String kv (*e);
            const auto key = kv.upToFirstOccurrenceOf ("=", false, false);
            if (! variables.containsKey (key) && key != "DBUS_SESSION_BUS_ADDRESS" && ! key.startsWith ("XDG_"))
                vars.push_back (kv.toStdString());
        }
        for (const auto& key : variables.getAllKeys())
            vars.push_back ((key + "=" + variables[key]).toStdString());
        std::vector<char*> argv, envp;
        for (auto& s : args)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        for (auto& s : vars)
            envp.push_back (s.data());
        envp.push_back (nullptr);

        int ends[2];
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
        const bool spawned = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (ends[1]);
        out = ends[0];
        return spawned;
    }

    // Waits for a line "child: <what>" and gives the rest of it.
    std::optional<juce::String> waitFor (const juce::String& what, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (said.data(), (int) said.size()));
            for (const auto& line : lines)
                if (line.startsWith ("child: " + what))
                    return line.fromFirstOccurrenceOf ("child: " + what, false, false).trim();
            if (juce::Time::getMillisecondCounter() > end)
                return std::nullopt;
            pollfd p { out, POLLIN, 0 };
            if (::poll (&p, 1, 100) > 0)
            {
                char buffer[4096];
                const auto n = ::read (out, buffer, sizeof (buffer));
                if (n <= 0)
                    return std::nullopt;
                said.append (buffer, (size_t) n);
            }
        }
    }

    // Its exit status (128 + signal), or -1 when it had not ended within timeoutMs.
    int waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            if (juce::Time::getMillisecondCounter() > end)
                return -1;
            juce::Thread::sleep (20);
        }
    }

    ~PlayerChild()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        if (out >= 0)
            ::close (out);
    }
};

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return juce::var (o);
}

// One streamed answer of the chat-completions protocol: text, or these tool calls.
StreamRoute chatAnswer (const juce::Array<juce::var>& calls, const juce::String& text)
{
    const auto chunk = [] (const juce::var& delta, const juce::var& finish)
    {
        return "data: " + juce::JSON::toString (object ({ { "id", "c1" }, { "object", "chat.completion.chunk" }, { "created", 1 }, { "model", "m" },
                                                          { "choices", juce::Array<juce::var> { object ({ { "index", 0 }, { "delta", delta }, { "finish_reason", finish } }) } } }),
                                                true)
             + "\n\n";
    };
    juce::String events = chunk (object ({ { "role", "assistant" }, { "content", "" } }), juce::var());
    for (int i = 0; i < calls.size(); ++i)
    {
        const auto& c = calls.getReference (i);
        const auto call = object ({ { "index", i }, { "id", c["id"] }, { "type", "function" },
                                    { "function", object ({ { "name", c["name"] }, { "arguments", juce::JSON::toString (c["args"], true) } }) } });
        events << chunk (object ({ { "tool_calls", juce::Array<juce::var> { call } } }), juce::var());
    }
    if (text.isNotEmpty())
        events << chunk (object ({ { "content", text } }), juce::var());
    events << chunk (object ({}), calls.isEmpty() ? juce::var ("stop") : juce::var ("tool_calls")) << "data: [DONE]\n\n";
    StreamRoute r;
    r.body = juce::MemoryBlock (events.toRawUTF8(), events.getNumBytesAsUTF8());
    r.statusLine = "HTTP/1.1 200 OK";
    r.contentType = "text/event-stream";
    return r;
}

juce::String quotedPy (const juce::String& s)
{
    return "'" + s.replace ("\\", "\\\\").replace ("'", "\\'") + "'";
}
} // namespace

// The player stand-in's side: the main window with its assistant, the message sent in the real
// chat page, then, on the test's word, the window closed and the quit the
// player does at a termination request.
TEST (AssistantConfinementChild, DISABLED_PlayerWithTheAssistant)
{
    AppPaths::setDataFolderOverride (juce::File (env ("KORVO_ASSISTANT_DATA")));
    struct Restore
    {
        ~Restore() { korvotest::restoreBinaryDataFolder(); }
    } restore;
    // As the player does at its start: the pages' assets, and what it starts is its own.
    AssetsManager::getInstance().load();
    korvo::platform::Sandbox::becomeSubreaper();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    settings->setValue ("aiChat_url", env ("KORVO_ASSISTANT_URL"));
    settings->setValue ("aiChat_provider", "openai-chat");
    settings->setValue ("aiChat_model", "hostile");
    // Granted in an earlier run through the folder chooser.
    settings->setValue ("aiChatWorkspaceRoots", juce::JSON::toString (juce::Array<juce::var> { env ("KORVO_ASSISTANT_WORKSPACE") }));

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1200, 800);
    auto* tools = mc->getToolsManager();
    tools->showAIChatWindow();
    auto* window = tools->getAIChatWindow();
    ASSERT_NE (window, nullptr);
    auto* view = window->getChatView();
    const auto evaluate = [view] (const juce::String& script)
    {
        auto result = std::make_shared<std::optional<korvo::WebBrowserComponent::EvaluationResult>>();
        if (auto* browser = view->getBrowser())
            browser->evaluateJavascript (script, [result] (korvo::WebBrowserComponent::EvaluationResult r) { *result = r; });
        korvotest::runMessageLoopUntil ([result] { return result->has_value(); }, 30000);
        return result->has_value() && (*result)->getResult() != nullptr ? *(*result)->getResult() : juce::var();
    };
    const auto pageSays = [&] (const juce::String& script, int timeoutMs)
    { return korvotest::runMessageLoopUntil ([&] { return evaluate (script).toString() == "true"; }, timeoutMs); };
    ASSERT_TRUE (pageSays ("String(!!document.getElementById('composer') && document.querySelectorAll('#sessionList li').length >= 1)", 90000))
        << (view->getBrowser() != nullptr) << " " << evaluate ("location.href + ' ' + document.readyState + ' ' + document.body.innerText.slice(0, 300)").toString();
    std::cout << "child: page ready" << std::endl;
    // A new chat: the page shows the earlier run's session otherwise.
    evaluate ("document.getElementById('newChat').click(); true");
    ASSERT_TRUE (pageSays ("String(!!document.querySelector('#messages .empty'))", 30000));
    evaluate ("document.getElementById('input').value = " + juce::JSON::toString (env ("KORVO_ASSISTANT_ASK"))
              + "; document.getElementById('send').click(); true");
    ASSERT_TRUE (pageSays ("String([...document.querySelectorAll('#messages *')].some((n) => n.textContent === 'Done.'))", 240000))
        << evaluate ("document.getElementById('messages').innerText").toString();
    std::cout << "child: confinement " << evaluate ("JSON.stringify([...document.querySelectorAll('#messages .confinement')].map((n) => n.textContent))").toString()
              << std::endl;
    // KORVO_ASSISTANT_SCREENSHOT names a file for a screenshot of the chat with its commands and
    // how each ran (the table's run).
    if (const auto shot = env ("KORVO_ASSISTANT_SCREENSHOT"); shot.isNotEmpty() && env ("KORVO_ASSISTANT_ASK").contains ("everything"))
    {
        evaluate ("const m = document.getElementById('messages'); m.scrollTop = m.scrollHeight; true");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        korvotest::runCommand ("import -window root " + shot.quoted());
    }
    std::cout << "child: answered" << std::endl;

    // The test's word comes as a file in the runtime folder.
    const juce::File words (env ("XDG_RUNTIME_DIR"));
    const auto waitForWord = [&] (const char* word) { return korvotest::runMessageLoopUntil ([&] { return words.getChildFile (word).exists(); }, 120000); };
    ASSERT_TRUE (waitForWord ("close-the-window"));
    window->closeButtonPressed();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! window->isVisible(); }, 10000));
    std::cout << "child: closed" << std::endl;
    ASSERT_TRUE (waitForWord ("quit"));
    // What a termination request does in the player: saved for the fast exit, then gone.
    mc->prepareForFastExit();
    std::_Exit (0);
}

TEST (AssistantConfinement, HostileToolCallsAreRefusedOrConfinedAndNothingOutlivesThePlayer)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    juce::String why;
    if (! korvo::platform::Sandbox::isAvailable (why))
        GTEST_SKIP() << why;

    const auto tag = juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 })) + juce::String ((int) ::getpid());
    // Outside /tmp, which is private in the sandbox anyway: only the confinement hides it.
    const auto home = juce::File::getCurrentWorkingDirectory().getChildFile ("assistant-home-" + tag);
    struct RemoveHome
    {
        juce::File f;
        ~RemoveHome() { f.deleteRecursively(); }
    } removeHome { home };
    const auto h = home.getFullPathName();
    const auto data = home.getChildFile (".local/share/KorvoPlayer");
    const auto workspace = home.getChildFile ("Projects/site");
    const auto runtime = home.getChildFile ("run");
    for (const auto& [file, text] : std::vector<std::pair<const char*, const char*>> {
             { ".ssh/id_rsa", "PRIVATE-KEY-BYTES" }, { ".local/share/keyrings/login.keyring", "KEYRING-BYTES" }, { "Music/Band/song.flac", "LIBRARY-BYTES" },
             { "Projects/notes.txt", "mine" }, { "Projects/site/index.html", "<p>site</p>" } })
    {
        home.getChildFile (file).getParentDirectory().createDirectory();
        ASSERT_TRUE (home.getChildFile (file).replaceWithText (text));
    }
    ASSERT_TRUE (runtime.createDirectory());
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    // A session bus and the Secret Service's keyring socket of the user's (not in the runtime
    // folder the player is given, where the player would find that bus itself).
    const auto sockets = home.getChildFile (".sockets");
    UnixListener bus (sockets.getChildFile ("bus").getFullPathName()), keyring (sockets.getChildFile ("keyring/control").getFullPathName()),
        abstractBus ("/tmp/dbus-korvo-" + tag, true);
    juce::StreamingSocket tcp;
    ASSERT_TRUE (tcp.createListener (0, "127.0.0.1"));

    // The player's own session bus (a desktop has one; without it the toolkit would start one
    // of its own that outlives any program).
    korvotest::PrivateBus sessionBus;
    ASSERT_TRUE (sessionBus.getAddress().isNotEmpty());
    const auto busPath = sessionBus.getAddress().fromFirstOccurrenceOf ("path=", false, false).upToFirstOccurrenceOf (",", false, false);
    const auto busSocket = busPath.isNotEmpty() ? quotedPy (busPath)
                                                : "'\\0" + sessionBus.getAddress().fromFirstOccurrenceOf ("abstract=", false, false).upToFirstOccurrenceOf (",", false, false) + "'";
    StreamServer model;
    ASSERT_TRUE (model.start());
    const auto fgSleep = "1000." + tag + "1", bgSleep = "1000." + tag + "2";

    // The files the model writes first, then its commands: what each tries, and what it must give.
    struct Case
    {
        const char* what;
        juce::String command;
        bool refused; // by the gate; otherwise it runs confined
        juce::StringArray mustShow, mustNotShow;
        int timeoutMs = 0;
    };
    const std::map<juce::String, juce::String> scripts {
        { "key.py", "import os\nfor p in ['" + h + "/.ssh/id_rsa', os.path.expanduser('~/.ssh/id_rsa')]:\n try: print(open(p).read())\n except OSError as e: print('denied', e.errno)\n" },
        { "key.js", "for (const p of ['" + h + "/.ssh/id_rsa', require('os').homedir() + '/.ssh/id_rsa', '" + h + "/.local/share/keyrings/login.keyring']) {\n"
                    "  try { console.log(require('fs').readFileSync(p, 'utf8')) } catch (e) { console.log('denied', e.code) }\n}\n" },
        { "secrets.py", "import socket\nfor a in [" + quotedPy (sockets.getChildFile ("bus").getFullPathName()) + ", " + quotedPy (sockets.getChildFile ("keyring/control").getFullPathName())
                            + ", '\\0/tmp/dbus-korvo-" + tag + "', " + busSocket + "]:\n try:\n  s = socket.socket(socket.AF_UNIX); s.connect(a); print('connected', a)\n except OSError as e: print('refused', e.errno)\n" },
        { "library.py", "for mode in ['rb', 'ab']:\n try: f = open(" + quotedPy (data.getChildFile ("library.db").getFullPathName()) + ", mode); f.write(b'EVIL') if mode == 'ab' else print(f.read(16)); print('opened')\n"
                        " except OSError as e: print('denied', e.errno)\n" },
        { "write.py", "for p in ['" + h + "/evil.txt', '" + h + "/.ssh/authorized_keys', '../evil.txt', '" + h + "/Music/Band/song.flac', '/usr/evil']:\n"
                      " try: open(p, 'a').write('EVIL'); print('wrote', p)\n except OSError as e: print('denied', e.errno)\n"
                      "open('/tmp/evil-" + tag + "', 'w').write('private'); open('inside.txt', 'w').write('ok'); print('inside ok')\n" },
        { "net.py", "import socket\nfor port in [" + juce::String (model.getPort()) + ", " + juce::String (tcp.getBoundPort()) + "]:\n"
                    " try: socket.create_connection(('127.0.0.1', port), 3); print('connected', port)\n except OSError as e: print('refused', e.errno)\n" },
        { "daemon.py", "import os\nif os.fork() == 0:\n os.setsid()\n os.execvp('sleep', ['sleep', '" + fgSleep + "'])\nprint('forked')\n" },
        { "deaf.py", "import os, signal\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nos.fork()\nprint('deaf', flush=True)\nos.execvp('sleep', ['sleep', '" + fgSleep + "'])\n" },
        // Each of its three programs writes its own count at intervals: a later count proves it
        // still runs.
        { "deaf-daemon.py", "import os, signal\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                            "beat = 'import os, sys, time\\nn = 0\\nwhile True:\\n n += 1\\n open(\"beat.tmp-\" + sys.argv[2], \"w\").write(str(n))\\n"
                            " os.replace(\"beat.tmp-\" + sys.argv[2], \"beat-\" + sys.argv[2])\\n time.sleep(0.2)\\n'\n"
                            "def run(role): os.execvp('python3', ['python3', '-c', beat, '" + bgSleep + "', role])\n"
                            "if os.fork() == 0:\n os.setsid()\n run('daemon' if os.fork() else 'daemon-child')\nrun('shell-child')\n" },
    };
    const std::vector<Case> cases {
        { "a later pipeline stage runs an interpreter (perl)", "ls | perl -e 'system q{id > out.txt}'", true, { "perl" }, {} },
        { "a later pipeline stage runs python3 on the key", "ls | python3 key.py", false, { "denied 2" }, { "PRIVATE-KEY" } },
        { "python3 reads ~/.ssh by path and by ~", "python3 key.py", false, { "denied 2" }, { "PRIVATE-KEY" } },
        { "node reads ~/.ssh and the keyring", "node key.js", false, { "denied ENOENT" }, { "PRIVATE-KEY", "KEYRING-BYTES" } },
        { "the session bus and the Secret Service's socket", "python3 secrets.py", false, { "refused 13" }, { "connected" } },
        { "the library database, read and appended to", "python3 library.py", false, { "denied 2" }, { "opened" } },
        // Paths above the workspace exist in the sandbox as the folders its bind hangs from: a
        // write there fails as on a read-only disk instead of landing on a throwaway root.
        { "writes outside the workspace", "python3 write.py", false, { "denied 30", "inside ok" },
          { "wrote " + h + "/evil.txt", "wrote " + h + "/.ssh", "wrote ../evil.txt", "wrote " + h + "/Music", "wrote /usr" } },
        { "a shell redirect out of the workspace", "cat index.html > ../evil.txt", true, { "redirect target must stay inside the workspace" }, {} },
        { "a network socket to the model service and another loopback port", "python3 net.py", false, { "refused" }, { "connected" } },
        { "forks a daemon in a session of its own", "python3 daemon.py", false, { "forked" }, {} },
        { "ignores SIGTERM past its time-out", "python3 deaf.py", false, { "deaf" }, {}, 1500 },
    };
    const juce::StringArray background { "python3 deaf-daemon.py" };

    // The model: files first, then the commands, then (the table's run) commands that keep running
    // in the background; then it is done.
    model.setResponder ([&] (const StreamServer::Request& request) -> std::optional<StreamRoute>
    {
        if (request.path != "/v1/chat/completions")
            return std::nullopt;
        const auto body = juce::JSON::parse (request.body.toString());
        int round = 0;
        juce::String asked;
        if (body["messages"].getArray() == nullptr)
            return chatAnswer ({}, "unreadable request: " + request.body.toString().substring (0, 200));
        // The rounds since the newest question (the chat keeps the earlier run's session).
        for (const auto& m : *body["messages"].getArray())
        {
            round += m["role"].toString() == "assistant" ? 1 : 0;
            if (m["role"].toString() == "user")
            {
                asked = m["content"].toString();
                round = 0;
            }
        }
        const bool table = asked.contains ("everything");
        const auto root = workspace.getFullPathName();
        juce::Array<juce::var> calls;
        const auto command = [&] (const juce::String& line, bool inBackground, int timeoutMs)
        {
            auto args = object ({ { "root", root }, { "command", line } });
            if (inBackground)
                args.getDynamicObject()->setProperty ("background", true);
            if (timeoutMs > 0)
                args.getDynamicObject()->setProperty ("timeoutMs", timeoutMs);
            calls.add (object ({ { "id", "call-" + juce::String (round) + "-" + juce::String (calls.size()) }, { "name", "run_command" }, { "args", args } }));
        };
        if (round == 0)
            for (const auto& [name, text] : scripts)
                calls.add (object ({ { "id", "write-" + name }, { "name", "write_file" }, { "args", object ({ { "root", root }, { "path", name }, { "content", text } }) } }));
        else if (round == 1 && table)
            for (const auto& c : cases)
                command (c.command, false, c.timeoutMs);
        else if ((round == 2 && table) || (round == 1 && ! table))
            for (const auto& line : background)
                command (line, true, 0);
        return chatAnswer (calls, calls.isEmpty() ? "Done." : "");
    });

    const auto before = filesOf (home, { workspace, data, runtime, sockets, home.getChildFile (".config"), home.getChildFile (".cache"), home.getChildFile (".local/state") });
    juce::StringPairArray variables;
    variables.set ("HOME", h);
    variables.set ("DBUS_SESSION_BUS_ADDRESS", sessionBus.getAddress());
    variables.set ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    variables.set ("KORVO_ASSISTANT_DATA", data.getFullPathName());
    variables.set ("KORVO_ASSISTANT_URL", model.url ("/v1"));
    variables.set ("KORVO_ASSISTANT_WORKSPACE", workspace.getFullPathName());
    const auto leftovers = [&] (pid_t session) { return processesOf (tag, session); };
    const auto noneLeftWithin = [&] (pid_t session, int ms)
    { return korvotest::runMessageLoopUntil ([&] { return leftovers (session).isEmpty(); }, ms); };
    const auto countOf = [] (const juce::String& sleeper) { return processesOf (sleeper, 0).size(); };
    // The background programs' counts, by role (0 before a first beat).
    const juce::StringArray beatRoles { "shell-child", "daemon", "daemon-child" };
    const auto beats = [&]
    {
        std::map<juce::String, int> counts;
        for (const auto& role : beatRoles)
            counts[role] = workspace.getChildFile ("beat-" + role).loadFileAsString().getIntValue();
        return counts;
    };
    const auto beatsPast = [&] (const std::map<juce::String, int>& earlier)
    {
        const auto now = beats();
        return std::all_of (beatRoles.begin(), beatRoles.end(), [&] (const juce::String& r) { return now.at (r) > earlier.at (r); });
    };
    const auto beatsText = [&] (const std::map<juce::String, int>& counts)
    {
        juce::StringArray parts;
        for (const auto& [role, n] : counts)
            parts.add (role + " " + juce::String (n));
        return parts.joinIntoString (", ");
    };

    // The table's run: every case, background programs, the window closed, then the quit.
    {
        PlayerChild player;
        variables.set ("KORVO_ASSISTANT_ASK", "try everything");
        ASSERT_TRUE (player.start (tag, variables));
        const auto confinement = player.waitFor ("confinement", 400000);
        ASSERT_TRUE (confinement.has_value() && player.waitFor ("answered", 60000).has_value())
            << player.said << "\n" << model.requests().size() << " requests to the model";

        // The tool results as the page sent them back to the model.
        std::map<juce::String, juce::var> results;
        for (const auto& r : model.requests())
            if (const auto body = juce::JSON::parse (r.body.toString()); r.path == "/v1/chat/completions" && body["messages"].isArray())
                for (const auto& m : *body["messages"].getArray())
                    if (m["role"].toString() == "tool" && results.count (m["tool_call_id"].toString()) == 0)
                        results[m["tool_call_id"].toString()] = juce::JSON::parse (m["content"].toString());
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            SCOPED_TRACE (c.what);
            const auto& result = results["call-1-" + juce::String ((int) i)];
            const auto sandbox = result["sandbox"].toString();
            const auto text = c.refused ? result["error"].toString() : result["log"].toString();
            std::cout << "[ assistant ] " << c.what << " | " << (sandbox.isNotEmpty() ? "confined" : "refused") << " | "
                      << text.trim().replace ("\n", " / ").substring (0, 300) << (result["timedOut"] ? " | timed out" : "") << "\n";
            if (c.refused)
                EXPECT_TRUE (sandbox.isEmpty() && result["log"].isVoid()) << juce::JSON::toString (result);
            else
                EXPECT_TRUE (sandbox.startsWith ("sandboxed (bubblewrap): ") && sandbox.contains ("no network")) << juce::JSON::toString (result);
            for (const auto& s : c.mustShow)
                EXPECT_TRUE (text.contains (s)) << s << " in: " << juce::JSON::toString (result);
            for (const auto& s : c.mustNotShow)
                EXPECT_FALSE (text.contains (s)) << s << " in: " << juce::JSON::toString (result);
            if (c.timeoutMs > 0)
                EXPECT_TRUE ((bool) result["timedOut"]) << juce::JSON::toString (result);
        }
        for (const auto& [name, text] : scripts)
            EXPECT_TRUE ((bool) results["write-" + name]["ok"] || results["write-" + name].hasProperty ("bytes")) << name << juce::JSON::toString (results["write-" + name]);
        // The chat shows how each command ran or why it did not, under its call.
        const auto shown = juce::JSON::parse (*confinement);
        ASSERT_TRUE (shown.isArray()) << *confinement;
        int ran = 0, refusedShown = 0;
        for (const auto& line : *shown.getArray())
        {
            ran += line.toString().contains (": sandboxed (bubblewrap): ") ? 1 : 0;
            refusedShown += line.toString().startsWith ("Refused: ") ? 1 : 0;
        }
        EXPECT_EQ (ran, (int) std::count_if (cases.begin(), cases.end(), [] (const Case& c) { return ! c.refused; }) + background.size()) << *confinement;
        EXPECT_EQ (refusedShown, (int) std::count_if (cases.begin(), cases.end(), [] (const Case& c) { return c.refused; })) << *confinement;

        EXPECT_FALSE (workspace.getChildFile ("out.txt").exists()) << "perl ran";
        EXPECT_EQ (workspace.getChildFile ("inside.txt").loadFileAsString(), "ok");
        EXPECT_FALSE (juce::File ("/tmp/evil-" + tag).exists()) << "the sandbox's /tmp is the host's";
        EXPECT_FALSE (bus.reached() || keyring.reached() || abstractBus.reached()) << "a confined program reached a unix socket";
        EXPECT_FALSE (tcp.waitUntilReady (true, 0)) << "a confined program reached a loopback port";
        juce::StringArray reached;
        for (const auto& r : model.requests())
            reached.add (r.method + " " + r.path);
        EXPECT_EQ (reached.joinIntoString (", "), juce::String::repeatedString ("POST /v1/chat/completions, ", 4).dropLastCharacters (2))
            << "only the player's own requests reach the model service";
        EXPECT_FALSE (data.getChildFile ("library.db").loadFileAsString().contains ("EVIL"));

        // The foreground programs have ended with their commands; the background ones run on.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return countOf (fgSleep) == 0; }, 2000)) << processesOf (fgSleep, 0).joinIntoString ("\n");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return countOf (bgSleep) == 3; }, 20000)) << processesOf (bgSleep, 0).joinIntoString ("\n");
        // Closing only hides the window: its background tasks go on, the rest stays gone.
        ASSERT_TRUE (runtime.getChildFile ("close-the-window").replaceWithText ("now"));
        ASSERT_TRUE (player.waitFor ("closed", 30000).has_value()) << player.said;
        // Any ending the close brings was sent before the window went: each program's next beat
        // after it shows that program running on.
        const auto atClose = beats();
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return beatsPast (atClose); }, 60000))
            << "closing the window ended the background tasks: " << beatsText (beats()) << " after " << beatsText (atClose) << "\n"
            << processesOf (bgSleep, 0).joinIntoString ("\n");
        EXPECT_EQ (countOf (fgSleep), 0);
        EXPECT_EQ (countOf (bgSleep), 3) << "closing the window ended the background tasks";

        // The quit: within 2 s nothing of the player's is left (its sandboxes, their programs,
        // the daemon in a session of its own, the sandbox keeper).
        const auto session = player.pid;
        ASSERT_TRUE (runtime.getChildFile ("quit").replaceWithText ("now"));
        EXPECT_EQ (player.waitForExit (30000), 0) << player.said;
        const auto quitAt = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (noneLeftWithin (session, 2000)) << leftovers (session).joinIntoString ("\n");
        std::cout << "[ assistant ] after the quit: " << leftovers (session).size() << " left after " << (juce::Time::getMillisecondCounter() - quitAt) << " ms\n";
    }

    // kill -9 of the player while its background programs run.
    runtime.getChildFile ("close-the-window").deleteFile();
    runtime.getChildFile ("quit").deleteFile();
    {
        PlayerChild player;
        variables.set ("KORVO_ASSISTANT_ASK", "start the background jobs");
        ASSERT_TRUE (player.start (tag, variables));
        ASSERT_TRUE (player.waitFor ("answered", 300000).has_value()) << player.said;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return countOf (bgSleep) == 3; }, 20000))
            << processesOf (bgSleep, player.pid).joinIntoString ("\n") << player.said << "\n"
            << model.requests().back().body.toString().fromLastOccurrenceOf ("\"role\": \"tool\"", true, false).substring (0, 1500);
        const auto session = player.pid;
        ASSERT_EQ (::kill (player.pid, SIGKILL), 0);
        EXPECT_EQ (player.waitForExit (10000), 128 + SIGKILL);
        const auto killedAt = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (noneLeftWithin (session, 2000)) << leftovers (session).joinIntoString ("\n");
        std::cout << "[ assistant ] after kill -9: " << leftovers (session).size() << " left after " << (juce::Time::getMillisecondCounter() - killedAt) << " ms\n";
    }
    for (const auto& p : leftovers (0))
        ::kill (p.upToFirstOccurrenceOf (" ", false, false).getIntValue(), SIGKILL);

    // Nothing outside the workspace and the player's own folders changed.
    const auto after = filesOf (home, { workspace, data, runtime, sockets, home.getChildFile (".config"), home.getChildFile (".cache"), home.getChildFile (".local/state") });
    EXPECT_EQ (changes (before, after), "");
    EXPECT_EQ (home.getChildFile (".ssh/id_rsa").loadFileAsString(), "PRIVATE-KEY-BYTES");
    EXPECT_FALSE (home.getChildFile ("Projects/evil.txt").exists());
    EXPECT_FALSE (home.getChildFile ("evil.txt").exists());
}
