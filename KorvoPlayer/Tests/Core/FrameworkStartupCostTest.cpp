// Framework costs paid before the window shows: the system's font list and the audio device
// scan. Each test runs in a process of its own, so the framework's font list starts unread.
#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Gui/PlayerProcess.h"

#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/resource.h>
#include <type_traits>

namespace
{
const juce::File dejaVuSans ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// One device type that counts its scans and offers one output that never opens.
struct CountingType : juce::AudioIODeviceType
{
    explicit CountingType (int& scansIn) : juce::AudioIODeviceType ("Counting"), scans (scansIn) {}
    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ("Counting Out");
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
    int& scans;
};

struct CountingManager : juce::AudioDeviceManager
{
    int firstScans = 0, secondScans = 0;
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new CountingType (firstScans));
        types.add (new CountingType (secondScans));
    }
};

// The JACK client calls the tests make as another client of the server, looked up at run time:
// the tests link no JACK library of their own.
struct LibJack
{
    LibJack()
    {
        auto* lib = ::dlopen ("libjack.so.0", RTLD_NOW);
        if (lib == nullptr)
            return;
        auto find = [lib] (auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype (fn)>> (::dlsym (lib, name)); };
        find (open, "jack_client_open");
        find (close, "jack_client_close");
        find (activate, "jack_activate");
        find (onRegistration, "jack_set_client_registration_callback");
        find (connect, "jack_connect");
        find (disconnect, "jack_disconnect");
        find (portByName, "jack_port_by_name");
        find (connections, "jack_port_get_all_connections");
        find (free, "jack_free");
    }
    bool complete() const
    {
        return open && close && activate && onRegistration && connect && disconnect && portByName && connections && free;
    }

    void* (*open) (const char*, int, int*, ...) = nullptr;
    int (*close) (void*) = nullptr;
    int (*activate) (void*) = nullptr;
    int (*onRegistration) (void*, void (*) (const char*, int, void*), void*) = nullptr;
    int (*connect) (void*, const char*, const char*) = nullptr;
    int (*disconnect) (void*, const char*, const char*) = nullptr;
    void* (*portByName) (void*, const char*) = nullptr;
    const char** (*connections) (const void*, const void*) = nullptr;
    void (*free) (void*) = nullptr;
};

// Each test has a dummy JACK server of its own, the client calls, and the environment that points
// the framework at the server.
class JackStartupCost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! server.ready)
            GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
        ASSERT_TRUE (lib.complete());
    }

    korvotest::DummyJack server;
    const LibJack lib;
    korvotest::ScopedEnv serverName { "JACK_DEFAULT_SERVER", server.name };
    korvotest::ScopedEnv noStart { "JACK_NO_START_SERVER", "1" };
};

// Another client of the server that notes every client coming ("+name") and going ("-name"), in
// the server's order. Its client is closed before what the server calls into goes.
class ClientWatch
{
public:
    ClientWatch (const LibJack& libIn, const juce::String& serverNameIn) : lib (libIn), serverName (serverNameIn) {}
    ~ClientWatch()
    {
        if (client != nullptr)
            lib.close (client);
    }

    bool start()
    {
        client = lib.open ("korvo-observer", 1 /* JackNoStartServer */, nullptr);
        if (client == nullptr)
            return false;
        lib.onRegistration (client, [] (const char* name, int registered, void* arg)
        {
            auto& w = *static_cast<ClientWatch*> (arg);
            {
                const std::lock_guard<std::mutex> l (w.lock);
                w.seen.add ((registered != 0 ? "+" : "-") + juce::String (name));
            }
            w.changed.notify_all();
        }, this);
        return lib.activate (client) == 0;
    }

    void forget()
    {
        const std::lock_guard<std::mutex> l (lock);
        seen.clear();
    }

    // What came and went since the last mark or forget. A client of another process comes and
    // goes first: the server has announced everything before it.
    juce::StringArray mark()
    {
        EXPECT_EQ (korvotest::runCommand ("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + serverName
                                          + " timeout -k 2 10 jack_lsp >/dev/null 2>&1"), 0);
        std::unique_lock<std::mutex> l (lock);
        changed.wait_for (l, std::chrono::seconds (10), [&] { return seen.contains ("-lsp"); });
        auto result = seen;
        result.removeString ("+lsp");
        result.removeString ("-lsp");
        seen.clear();
        return result;
    }

private:
    const LibJack& lib;
    const juce::String serverName;
    void* client = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    juce::StringArray seen;
};

void initialiseOn (juce::AudioDeviceManager& manager, const char* type, const char* output)
{
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", type);
    setup.setAttribute ("audioOutputDeviceName", output);
    manager.initialise (0, 2, &setup, false);
}
} // namespace

TEST (FrameworkStartupCost, FacesMadeFromMemoryLeaveTheFontFoldersUnreadUntilNamesAreAsked)
{
    ASSERT_TRUE (dejaVuSans.existsAsFile());
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    ::setenv ("JUCE_FONT_PATH", folder.getFile().getFullPathName().toRawUTF8(), 1);

    juce::MemoryBlock data;
    ASSERT_TRUE (dejaVuSans.loadFileAsData (data));
    auto fromMemory = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    ASSERT_NE (fromMemory, nullptr);
    EXPECT_EQ (fromMemory->getName(), "DejaVu Sans");

    // Had the folder been read when the face was made, it was empty then.
    ASSERT_TRUE (dejaVuSans.copyFileTo (folder.getFile().getChildFile ("DejaVuSans.ttf")));
    EXPECT_EQ (juce::Font::findAllTypefaceNames(), juce::StringArray ("DejaVu Sans"));
    EXPECT_TRUE (juce::Font::findAllTypefaceStyles ("DejaVu Sans").contains ("Book"));

    // Looked up by name, the face comes from the folder.
    auto byName = juce::Font ("DejaVu Sans", 14.0f, juce::Font::plain).getTypefacePtr();
    ASSERT_NE (byName, nullptr);
    EXPECT_EQ (byName->getName(), "DejaVu Sans");
    folder.getFile().deleteRecursively();
    ::unsetenv ("JUCE_FONT_PATH");
}

// The desktop's scale is the player's own reading (GDK_SCALE, Xft.dpi): the framework's reading
// of the displays starts no settings program (a process and a wait at every start).
TEST (FrameworkStartupCost, ReadingTheDisplaysStartsNoSettingsProgram)
{
    if (! juce::File ("/usr/bin/gsettings").existsAsFile())
        GTEST_SKIP() << "needs /usr/bin/gsettings (package libglib2.0-bin), which the framework would start";

    // A child that ran and was waited for leaves its peak memory here.
    rusage before {};
    ASSERT_EQ (::getrusage (RUSAGE_CHILDREN, &before), 0);
    ASSERT_EQ (before.ru_maxrss, 0) << "a child process ran before the displays were read";

    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr) << "no display";
    EXPECT_EQ (primary->scale, 1.0);

    rusage after {};
    ASSERT_EQ (::getrusage (RUSAGE_CHILDREN, &after), 0);
    EXPECT_EQ (after.ru_maxrss, 0) << "a settings program was started while the displays were read";
}

TEST (FrameworkStartupCost, OpeningTheManagerScansEachDeviceTypeOnce)
{
    CountingManager manager;
    manager.initialise (0, 2, nullptr, true);
    EXPECT_EQ (manager.firstScans, 1);
    EXPECT_EQ (manager.secondScans, 1);
    EXPECT_EQ (manager.getAvailableDeviceTypes().size(), 2);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Counting");
}

// With a JACK server the device list's scan opens a client. The device takes that client over,
// so that the server's shared memory is mapped and locked once rather than twice: no second
// client of the process comes beside it, for libjack hangs the whole process for good when a
// client is closed while its notice thread still handles another client of the process coming
// (it cancels the thread inside its lock of the table of clients). Whichever device opens, the
// scan's client does not outlive the manager's initialisation.
TEST_F (JackStartupCost, TheJackScanClientBecomesTheDevicesOwn)
{
    ClientWatch watch (lib, server.name);
    ASSERT_TRUE (watch.start());

    struct Case
    {
        const char* name;
        const char* type;
        const char* output;
        bool opens;
        const char* clients; // what the server saw of this process during the initialisation
    };
    const Case cases[] = {
        { "the JACK device opens", "JACK", "system", true, "+JUCEJack" },
        { "another type's device fails to open", "ALSA", "no such device", false, "+JUCEJack -JUCEJack" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        watch.mark();
        juce::AudioDeviceManager manager;
        initialiseOn (manager, c.type, c.output);
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_EQ (device != nullptr, c.opens);
        EXPECT_EQ (watch.mark().joinIntoString (" "), juce::String (c.clients));
        if (c.opens)
        {
            ASSERT_EQ (device->getTypeName(), "JACK");
            EXPECT_TRUE (device->isOpen()) << device->getLastError();
            EXPECT_TRUE (server.connections().contains ("JUCEJack:out_1\n   system:playback_1")) << server.connections();
        }
    }
}

// The JACK device takes the channels it connected on opening as its active ones, without asking
// the server again, and follows connections another client breaks or makes later.
TEST_F (JackStartupCost, TheJackDevicesActiveChannelsAreTheConnectedOnes)
{
    juce::AudioDeviceManager manager;
    initialiseOn (manager, "JACK", "system");
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getActiveOutputChannels().toInteger(), 0b11);

    const auto other = lib.open ("korvo-patchbay", 1 /* JackNoStartServer */, nullptr);
    ASSERT_NE (other, nullptr);
    // The device's second output, as the server sees it from the sink's side.
    juce::String secondOutput;
    if (auto** names = lib.connections (other, lib.portByName (other, "system:playback_2")))
    {
        secondOutput = names[0];
        lib.free (names);
    }
    ASSERT_TRUE (secondOutput.isNotEmpty()) << "the device left system:playback_2 unconnected";

    auto activeBecomes = [device] (int expected)
    {
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (device->getActiveOutputChannels().toInteger() != expected && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return device->getActiveOutputChannels().toInteger();
    };
    ASSERT_EQ (lib.disconnect (other, secondOutput.toRawUTF8(), "system:playback_2"), 0);
    EXPECT_EQ (activeBecomes (0b01), 0b01);
    ASSERT_EQ (lib.connect (other, secondOutput.toRawUTF8(), "system:playback_2"), 0);
    EXPECT_EQ (activeBecomes (0b11), 0b11);
    lib.close (other);
}

// A closed JACK device gives its client back, and with it the server's shared memory that every
// client maps (and locks, on a real-time server); it still reports its rate, block size and
// channels. Opened again by the manager, it has a client of its own again, connected as before,
// and the callback runs.
TEST_F (JackStartupCost, AClosedJackDeviceGivesBackItsClientAndOpensAgain)
{
    struct Blocks : juce::AudioIODeviceCallback
    {
        std::atomic<int> count { 0 };
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            for (int i = 0; i < numOutputs; ++i)
                juce::FloatVectorOperations::clear (outputs[i], numSamples);
            count.fetch_add (1);
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } blocks;

    auto serverMemoryMapped = [] { return korvotest::jackServerMemoryMappedKb (::getpid()); };
    auto connections = [this] { return server.connections(); };
    auto until = [] (std::function<bool()> done) { return korvotest::runMessageLoopUntil (std::move (done), 10000); };

    juce::AudioDeviceManager manager;
    initialiseOn (manager, "JACK", "system");
    manager.addAudioCallback (&blocks);
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        const int before = blocks.count.load();
        EXPECT_TRUE (until ([&] { return blocks.count.load() > before + 4; })) << "the callback does not run";
        EXPECT_TRUE (connections().contains ("JUCEJack:out_1\n   system:playback_1\nJUCEJack:out_2\n   system:playback_2"))
            << connections();
        EXPECT_GT (serverMemoryMapped(), 1024);

        device->stop();
        device->close();
        EXPECT_FALSE (device->isOpen());
        EXPECT_TRUE (until ([&] { return serverMemoryMapped() == 0 && ! connections().contains ("JUCEJack"); }))
            << connections() << serverMemoryMapped() << " kB mapped";
        EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 512);
        EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> { 48000.0 });
        EXPECT_EQ (device->getOutputChannelNames(), juce::StringArray ({ "playback_1", "playback_2" }));

        manager.restartLastAudioDevice();
        ASSERT_EQ (manager.getCurrentAudioDevice(), device);
        EXPECT_TRUE (device->isOpen() && device->isPlaying()) << device->getLastError();
        EXPECT_EQ (device->getActiveOutputChannels().toInteger(), 0b11);
    }
    manager.removeAudioCallback (&blocks);
}

// The player asks the JACK type for its devices at each device notice, at each output check and
// in the settings. libjack hangs the whole process for good when one of its clients is closed
// while that client's notice thread still handles another client of the process coming or going
// (it cancels the thread inside its lock of the table of clients), and a busy machine lets that
// thread lag: a scan's client must never come and go beside the device's. With the device open,
// the scan lists through the device's client; with its client being given back (the device
// rests), the scan's own client comes only once that one has gone.
TEST_F (JackStartupCost, AScanOpensNoClientBesideTheDevicesOwnNorOneBeingClosed)
{
    ClientWatch watch (lib, server.name);
    ASSERT_TRUE (watch.start());
    auto first = [] (const juce::StringArray& seen, const juce::String& prefix)
    {
        for (int i = 0; i < seen.size(); ++i)
            if (seen[i].startsWith (prefix))
                return i;
        return -1;
    };

    juce::AudioDeviceManager manager;
    initialiseOn (manager, "JACK", "system");
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
            jack = type;
    ASSERT_NE (jack, nullptr);
    auto scanListsTheServer = [jack]
    {
        jack->scanForDevices();
        return jack->getDeviceNames (false).contains ("system");
    };
    watch.mark();

    // Open (and again once it plays after a rest): every scan goes through the device's client.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "open" : "open again after a rest");
        watch.forget();
        for (int scan = 0; scan < 3; ++scan)
            EXPECT_TRUE (scanListsTheServer()) << "scan " << scan;
        const auto seen = watch.mark();
        EXPECT_LT (first (seen, "+JuceJackDummy"), 0) << "a scan's client came beside the device's: " << seen.joinIntoString (" ");

        if (round == 0)
        {
            // Resting: the device gives its client back on a thread of its own; a scan right then.
            watch.forget();
            device->stop();
            device->close();
            EXPECT_TRUE (scanListsTheServer());
            const auto rested = watch.mark();
            const int deviceGone = first (rested, "-JUCEJack"), scanCame = first (rested, "+JuceJackDummy");
            ASSERT_GE (deviceGone, 0) << rested.joinIntoString (" ");
            ASSERT_GE (scanCame, 0) << rested.joinIntoString (" ");
            EXPECT_LT (deviceGone, scanCame) << "the scan's client came while the device's was being closed: " << rested.joinIntoString (" ");

            manager.restartLastAudioDevice();
            ASSERT_EQ (manager.getCurrentAudioDevice(), device);
            ASSERT_TRUE (device->isOpen() && device->isPlaying()) << device->getLastError();
        }
    }
}
