#include "Platform/SecretStore.h"
#include "AI/LlmKey.h"
#include "Support/FakeKeyring.h"
#include "Support/PromptingSecretService.h"
#include "Support/ScopedLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using korvo::platform::SecretStore;

namespace secretstore_detail
{
// Collects the log lines written while it is installed.
struct CapturedLog : juce::Logger
{
    void logMessage (const juce::String& m) override
    {
        const juce::ScopedLock sl (guard);
        lines.add (m);
    }
    juce::String text() const
    {
        const juce::ScopedLock sl (guard);
        return lines.joinIntoString ("\n");
    }
    juce::CriticalSection guard;
    juce::StringArray lines;
    korvotest::ScopedLogger installed { *this };
};

// Sets (or, with nullptr, removes) an environment variable until the end of the scope.
struct ScopedEnv
{
    ScopedEnv (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (n))
            saved = old;
        value != nullptr ? (void) ::setenv (n, value, 1) : (void) ::unsetenv (n);
    }
    ~ScopedEnv() { saved ? (void) ::setenv (name.c_str(), saved->c_str(), 1) : (void) ::unsetenv (name.c_str()); }
    std::string name;
    std::optional<std::string> saved;
};

// Files under a folder whose bytes contain the text.
juce::StringArray filesContaining (const juce::File& dir, const juce::String& text)
{
    juce::StringArray hits;
    for (const auto& f : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        if (f.getFile().loadFileAsData (bytes) && bytes.toString().contains (text))
            hits.add (f.getFile().getFullPathName());
    }
    return hits;
}

const juce::String distinctiveKey = "sk-korvo-DISTINCTIVE-7f3a9c21e4";

// GLib keeps one session-bus connection per process: a test that starts its own keyring runs
// in a fresh child process of this binary, so the order the tests run in never matters.
// True in the child (run the body); in the parent it runs the child and checks it passed.
bool inOwnProcess()
{
    if (std::getenv ("KORVO_SECRET_TEST_CHILD") != nullptr)
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    int exitCode = -1;
    const auto output = korvotest::runShell ("KORVO_SECRET_TEST_CHILD=1 timeout 120 '" + exe + "' --gtest_filter='"
                                             + juce::String (info->test_suite_name()) + "." + info->name() + "' 2>&1", &exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    return false;
}
} // namespace secretstore_detail

using namespace secretstore_detail;

TEST (SecretStore, RoundTripThroughSecretService)
{
    if (! inOwnProcess())
        return;
    korvotest::FakeKeyring keyring;
    ASSERT_TRUE (keyring.isReady()) << "gnome-keyring-daemon did not come up on the private bus";
    CapturedLog log;

    {
        SecretStore store;
        EXPECT_TRUE (store.isPersistent());
        EXPECT_FALSE (store.lookup ("aiChat_key").has_value());
        ASSERT_TRUE (store.store ("aiChat_key", distinctiveKey));
        ASSERT_TRUE (store.store ("discogs_token", "other-secret"));
    }
    // Really in the service: another client and a fresh store read it back.
    EXPECT_EQ (keyring.lookupWithSecretTool ("aiChat_key"), distinctiveKey);

    SecretStore store;
    EXPECT_EQ (store.lookup ("aiChat_key").value_or ("<none>"), distinctiveKey);
    ASSERT_TRUE (store.store ("aiChat_key", "sk-replaced"));
    EXPECT_EQ (store.lookup ("aiChat_key").value_or ("<none>"), "sk-replaced");
    EXPECT_EQ (store.lookup ("discogs_token").value_or ("<none>"), "other-secret");

    EXPECT_TRUE (store.remove ("aiChat_key"));
    EXPECT_FALSE (store.lookup ("aiChat_key").has_value());
    EXPECT_EQ (keyring.lookupWithSecretTool ("aiChat_key"), "");
    EXPECT_EQ (store.lookup ("discogs_token").value_or ("<none>"), "other-secret");
    // An empty value is a removal, not an empty secret.
    EXPECT_TRUE (store.store ("discogs_token", ""));
    EXPECT_FALSE (store.contains ("discogs_token"));

    // A token set with secret-tool, as the README says, is found and removed like our own.
    ASSERT_TRUE (keyring.storeWithSecretTool ("discogs_token", "set-by-hand"));
    EXPECT_EQ (store.lookup ("discogs_token").value_or ("<none>"), "set-by-hand");
    ASSERT_TRUE (store.store ("discogs_token", "replaced"));
    EXPECT_EQ (store.lookup ("discogs_token").value_or ("<none>"), "replaced");
    EXPECT_EQ (keyring.lookupWithSecretTool ("discogs_token"), "replaced");
    EXPECT_TRUE (store.remove ("discogs_token"));
    EXPECT_EQ (keyring.lookupWithSecretTool ("discogs_token"), "");

    EXPECT_TRUE (store.isPersistent());
    EXPECT_FALSE (log.text().contains ("memory")) << log.text();
    // The keyring's own files are encrypted; nothing else of ours was written.
    EXPECT_TRUE (filesContaining (keyring.getHome(), distinctiveKey).isEmpty());
    EXPECT_FALSE (log.text().contains (distinctiveKey));
}

// The calls the message thread makes: the value is usable from memory the moment it is given,
// the service write and read happen on the store's own thread, and `done` comes from there.
TEST (SecretStore, AsyncCallsAnswerFromMemoryAtOnceAndReachTheService)
{
    if (! inOwnProcess())
        return;
    korvotest::FakeKeyring keyring;
    ASSERT_TRUE (keyring.isReady()) << "gnome-keyring-daemon did not come up on the private bus";
    const auto caller = std::this_thread::get_id();

    struct Done
    {
        std::atomic<bool> called { false }, fromCaller { false };
        std::optional<juce::String> value;
    };
    auto waitFor = [] (Done& d) { return korvotest::runMessageLoopUntil ([&] { return d.called.load(); }, 30000); };
    {
        SecretStore store;
        Done stored;
        store.storeAsync ("aiChat_key", distinctiveKey, [&] (bool kept)
        {
            stored.fromCaller = std::this_thread::get_id() == caller;
            stored.value = kept ? juce::String ("kept") : juce::String ("lost");
            stored.called = true;
        });
        EXPECT_EQ (store.cached ("aiChat_key").value_or ("<none>"), distinctiveKey);
        ASSERT_TRUE (waitFor (stored));
        EXPECT_EQ (stored.value.value_or ("<none>"), "kept");
        EXPECT_FALSE (stored.fromCaller.load());
    }
    EXPECT_EQ (keyring.lookupWithSecretTool ("aiChat_key"), distinctiveKey);

    SecretStore store;
    EXPECT_FALSE (store.cached ("aiChat_key").has_value());
    Done read;
    store.lookupAsync ("aiChat_key", [&] (std::optional<juce::String> v)
    {
        read.fromCaller = std::this_thread::get_id() == caller;
        read.value = v;
        read.called = true;
    });
    ASSERT_TRUE (waitFor (read));
    EXPECT_EQ (read.value.value_or ("<none>"), distinctiveKey);
    EXPECT_FALSE (read.fromCaller.load());
    // Known now: the next read answers at once, on the caller's thread.
    Done again;
    store.lookupAsync ("aiChat_key", [&] (std::optional<juce::String> v) { again.value = v; again.fromCaller = std::this_thread::get_id() == caller; again.called = true; });
    EXPECT_TRUE (again.called.load());
    EXPECT_TRUE (again.fromCaller.load());
    EXPECT_EQ (again.value.value_or ("<none>"), distinctiveKey);

    Done removed;
    store.removeAsync ("aiChat_key", [&] (bool ok) { removed.value = ok ? juce::String ("ok") : juce::String ("failed"); removed.called = true; });
    EXPECT_FALSE (store.cached ("aiChat_key").has_value());
    ASSERT_TRUE (waitFor (removed));
    EXPECT_EQ (removed.value.value_or ("<none>"), "ok");
    EXPECT_EQ (keyring.lookupWithSecretTool ("aiChat_key"), "");
}

// A write whose keyring prompt nobody answers: the caller goes on at once with the value in
// memory, and ending the store does not wait for the prompt.
TEST (SecretStore, AnUnansweredPromptHoldsNeitherTheCallerNorTheEnd)
{
    if (! inOwnProcess())
        return;
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    korvotest::PromptingSecretService keyring;
    ASSERT_TRUE (keyring.service->ok);
    CapturedLog log;

    auto store = std::make_unique<SecretStore>();
    std::atomic<bool> done { false }, kept { false };
    store->storeAsync ("httpLanToken", "0123456789abcdef0123456789abcdef", [&] (bool k) { kept = k; done = true; });
    // The fake answers on this thread's message loop: the write gets as far as the prompt.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return keyring.promptCalls.load() > 0; }, 30000)) << log.text();
    EXPECT_FALSE (done.load());
    EXPECT_EQ (store->cached ("httpLanToken").value_or ("<none>"), "0123456789abcdef0123456789abcdef");
    bool answered = false;
    store->lookupAsync ("httpLanToken", [&] (std::optional<juce::String> v) { answered = v.has_value(); });
    EXPECT_TRUE (answered);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    store->shutdown (300);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 3000.0);
    store.reset();
    // The cancelled write ends once the service hears of it, and the value stayed usable.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return done.load(); }, 30000)) << log.text();
    EXPECT_TRUE (kept.load());
    EXPECT_EQ (keyring.createItemCalls.load(), 1);
}

TEST (SecretStore, MemoryOnlyWithoutSecretService)
{
    if (! inOwnProcess())
        return;
    struct Case
    {
        const char* what;
        bool privateBus;
        const char* address = nullptr; // DBUS_SESSION_BUS_ADDRESS
        const char* said = nullptr;    // in the one log line, when given
    };
    for (const auto& c : { Case { "no session bus at all", false }, Case { "a session bus without the service", true },
                           Case { "the address the player names when it has no bus", false, "disabled:", "no session bus" } })
    {
        SCOPED_TRACE (c.what);
        korvotest::TempDir runtime;
        std::optional<korvotest::PrivateBus> bus;
        ScopedEnv noBus ("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedEnv runtimeDir ("XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8());
        if (c.privateBus)
        {
            bus.emplace();
            ASSERT_TRUE (bus->isRunning());
        }
        CapturedLog log;
        {
            SecretStore store;
            ASSERT_TRUE (store.store ("aiChat_key", distinctiveKey));
            ASSERT_TRUE (store.store ("aiChat_key", distinctiveKey + "2"));
            EXPECT_EQ (store.lookup ("aiChat_key").value_or ("<none>"), distinctiveKey + "2");
            EXPECT_FALSE (store.isPersistent());
            EXPECT_TRUE (store.remove ("aiChat_key"));
            EXPECT_FALSE (store.contains ("aiChat_key"));
            ASSERT_TRUE (store.store ("aiChat_key", distinctiveKey));
        }
        // Said once, without the secret; gone with the store.
        EXPECT_EQ (log.lines.size(), 1) << log.text();
        EXPECT_TRUE (log.text().contains ("in memory for this run")) << log.text();
        if (c.said != nullptr)
            EXPECT_TRUE (log.text().contains (c.said)) << log.text();
        EXPECT_FALSE (log.text().contains (distinctiveKey));
        EXPECT_FALSE (SecretStore().contains ("aiChat_key"));
        EXPECT_TRUE (filesContaining (runtime.get(), distinctiveKey).isEmpty());
    }
}

// Worker threads share one store.
TEST (SecretStore, ConcurrentUseFromWorkers)
{
    korvotest::TempDir runtime;
    ScopedEnv noBus ("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtimeDir ("XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8());
    CapturedLog log;
    SecretStore store;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back ([&store, t]
        {
            const auto name = "item" + juce::String (t);
            for (int i = 0; i < 200; ++i)
            {
                store.store (name, "v" + juce::String (i));
                EXPECT_EQ (store.lookup (name).value_or (""), "v" + juce::String (i));
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ (log.lines.size(), 1);
}

// A key an older version left in the plain settings file leaves the file at start and is found
// in the store.
TEST (SecretStore, PlainSettingsKeyMovesIntoTheStore)
{
    if (! inOwnProcess())
        return;
    korvotest::FakeKeyring keyring;
    ASSERT_TRUE (keyring.isReady());
    korvotest::TempDir dir;
    const auto file = dir.file ("settings.xml");
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    {
        juce::PropertiesFile settings (file, options);
        settings.setValue ("aiChat_key", distinctiveKey);
        settings.setValue ("aiChat_model", "gpt-4o");
        ASSERT_TRUE (settings.save());
    }
    ASSERT_TRUE (file.loadFileAsString().contains (distinctiveKey));

    CapturedLog log;
    SecretStore store;
    {
        juce::PropertiesFile settings (file, options);
        const auto key = llm::takeKeyFromSettings (settings);
        EXPECT_EQ (key, distinctiveKey);
        llm::keepMovedKey (store, key);
        EXPECT_EQ (settings.getValue ("aiChat_model"), "gpt-4o");
    }
    EXPECT_FALSE (file.loadFileAsString().contains (distinctiveKey));
    EXPECT_FALSE (file.loadFileAsString().contains ("aiChat_key"));
    EXPECT_EQ (keyring.lookupWithSecretTool ("aiChat_key"), distinctiveKey);
    EXPECT_FALSE (log.text().contains (distinctiveKey));
    EXPECT_TRUE (filesContaining (dir.get(), distinctiveKey).isEmpty());

    // The next start finds nothing to move.
    juce::PropertiesFile settings (file, options);
    EXPECT_TRUE (llm::takeKeyFromSettings (settings).isEmpty());
}

// A direct call (a worker's) and the queued ones (the message thread's) on the same item: the
// last one asked for wins in the keyring and in every read, and a read while a write is still
// queued answers the newest asked-for value. The store's thread is held inside an earlier job's
// `done` while a row's calls are made, so its queued writes run after the direct ones, as when
// the service is slow. The same holds for values kept in memory when there is no service.
TEST (SecretStore, TheLastWriteAskedForWinsWhicheverThreadRunsIt)
{
    if (! inOwnProcess())
        return;
    korvotest::FakeKeyring keyring;
    ASSERT_TRUE (keyring.isReady()) << "gnome-keyring-daemon did not come up on the private bus";
    korvotest::TempDir runtime;

    enum Kind { queuedStore, directStore, queuedRemove, directRemove };
    struct Step
    {
        Kind kind;
        const char* value = "";
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        const char* expected; // "" for none
    };
    const std::vector<Case> cases {
        { "queued store, then a direct store", { { queuedStore, "old" }, { directStore, "new" } }, "new" },
        { "direct store, then a queued store", { { directStore, "first" }, { queuedStore, "second" } }, "second" },
        { "queued store, then a direct remove", { { queuedStore, "old" }, { directRemove } }, "" },
        { "direct remove, then a queued store", { { directRemove }, { queuedStore, "back" } }, "back" },
        { "a queued remove, read before it ran", { { queuedRemove } }, "" },
        { "direct store, queued remove, direct store", { { directStore, "a" }, { queuedRemove }, { directStore, "c" } }, "c" },
        { "queued store, direct store, queued remove", { { queuedStore, "a" }, { directStore, "b" }, { queuedRemove } }, "" },
    };

    int row = 0;
    for (const bool withService : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (withService ? "" : ", no Secret Service"));
        std::optional<ScopedEnv> noBus, runtimeDir;
        if (! withService)
        {
            noBus.emplace ("DBUS_SESSION_BUS_ADDRESS", nullptr);
            runtimeDir.emplace ("XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8());
        }
        const auto item = "orderItem" + juce::String (row++);
        const juce::String expected (c.expected);
        SecretStore store;
        EXPECT_EQ (store.isPersistent(), withService);
        ASSERT_TRUE (store.store (item, "before"));

        std::promise<void> open;
        auto gate = open.get_future().share();
        std::atomic<bool> held { false };
        store.storeAsync ("gate", "g", [gate, &held] (bool)
        {
            held = true;
            gate.wait_for (std::chrono::seconds (60));
        });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return held.load(); }, 30000));

        for (const auto& s : c.steps)
        {
            switch (s.kind)
            {
                case queuedStore: store.storeAsync (item, s.value); break;
                case directStore: EXPECT_TRUE (store.store (item, s.value)); break;
                case queuedRemove: store.removeAsync (item); break;
                case directRemove: EXPECT_TRUE (store.remove (item)); break;
            }
        }
        // Still queued: the reads give what was asked for last, not what the keyring has now.
        EXPECT_EQ (store.cached (item).value_or (""), expected);
        EXPECT_EQ (store.lookup (item).value_or (""), expected);

        open.set_value();
        std::atomic<bool> flushed { false };
        store.storeAsync ("flush", "f", [&] (bool) { flushed = true; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flushed.load(); }, 30000));

        EXPECT_EQ (store.lookup (item).value_or (""), expected);
        if (withService)
        {
            EXPECT_EQ (keyring.lookupWithSecretTool (item), expected);
            EXPECT_EQ (SecretStore().lookup (item).value_or (""), expected);
        }
    }
}
