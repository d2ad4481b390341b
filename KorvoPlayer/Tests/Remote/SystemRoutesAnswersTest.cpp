#include "RemoteRig.h"
#include "Remote/Broadcasters.h"
#include "Remote/EngineRemote.h"
#include "Remote/OscManager.h"
#include "Utils/SharedSettings.h"

#include <gtest/gtest.h>
#include <regex>

namespace systemroutesanswerstest
{
using namespace remotetest;

juce::StringArray keysOf (const juce::var& o)
{
    juce::StringArray keys;
    if (auto* d = o.getDynamicObject())
        for (auto& p : d->getProperties())
            keys.add (p.name.toString());
    return keys;
}

juce::String texts (const juce::var& array)
{
    juce::StringArray out;
    if (auto* a = array.getArray())
        for (auto& v : *a)
            out.add (v.toString());
    return out.joinIntoString (",");
}

// What a client written against the API reads from the describing routes: the members by name
// and in order, with the kinds it expects (an object of capabilities, folders with their names).
TEST (SystemRoutesAnswers, TheDescribingRoutesAnswerWhatClientsReadFromThem)
{
    RemoteRig rig;
    struct Case
    {
        const char* target;
        std::function<void (const juce::var& data, const juce::var& whole)> check;
    };
    const std::vector<Case> cases {
        { "/api/v1/system/info", [&rig] (const juce::var& d, const juce::var&)
          {
              EXPECT_EQ (keysOf (d).joinIntoString (",").toStdString(), "name,version,platform,oscPort,httpPort,features,capabilities,libraries");
              EXPECT_EQ (d["name"].toString().toStdString(), "KorvoPlayer Core");
              EXPECT_EQ (d["version"].toString().toStdString(), "2.1.0");
              EXPECT_EQ ((int) d["httpPort"], rig.port());
              EXPECT_TRUE (d["oscPort"].isInt() || d["oscPort"].isInt64());
              EXPECT_EQ (texts (d["features"]).toStdString(), "dsp,remote");
              const auto caps = d["capabilities"];
              EXPECT_EQ (keysOf (caps).joinIntoString (",").toStdString(), "outputs,scanTrigger,scanPush,aiLocal,fft,serverSettings");
              for (auto& k : keysOf (caps))
                  EXPECT_TRUE (caps[k.toRawUTF8()].isBool() && (bool) caps[k.toRawUTF8()]) << k;
              const auto folders = rig.library->getLibraryFolders();
              ASSERT_TRUE (d["libraries"].isArray());
              ASSERT_EQ (d["libraries"].size(), folders.size());
              for (int i = 0; i < folders.size(); ++i)
              {
                  EXPECT_EQ (d["libraries"][i]["path"].toString(), folders[i].getFullPathName());
                  EXPECT_EQ (d["libraries"][i]["name"].toString(), folders[i].getFileName());
              }
          } },
        { "/api/v1/system/ping", [] (const juce::var& d, const juce::var&)
          {
              EXPECT_EQ (keysOf (d).joinIntoString (",").toStdString(), "time");
              // The computer's uptime counter, not the calendar clock.
              const auto now = (juce::int64) juce::Time::getMillisecondCounter();
              EXPECT_LE ((juce::int64) d["time"], now);
              EXPECT_GT ((juce::int64) d["time"], now - 120000);
          } },
        { "/api/v1/player/fft", [] (const juce::var& d, const juce::var& whole)
          {
              ASSERT_TRUE (d["fft"].isString());
              const auto values = juce::StringArray::fromTokens (d["fft"].toString(), ",", "");
              EXPECT_EQ (values.size(), FFTAnalyzer::numBins);
              const std::regex fourPlaces ("-?[0-9]+\\.[0-9]{4}");
              for (auto& v : values)
                  EXPECT_TRUE (std::regex_match (v.toStdString(), fourPlaces)) << v;
              EXPECT_EQ (keysOf (d).joinIntoString (",").toStdString(), "fft,isPlaying,position,duration,title,artist,album");
              EXPECT_EQ ((int) whole["pagination"]["limit"], 1);
              EXPECT_EQ ((int) whole["pagination"]["total"], 1);
              // A track without a title shows under its file name.
              EXPECT_EQ (d["title"].toString().toStdString(), "untitled take.wav");
          } },
    };

    // The current track has no title tag.
    rig.rig.engine.currentFile.filePath = rig.files[0].getSiblingFile ("untitled take.wav").getFullPathName();
    rig.rig.engine.currentFile.title = {};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].target);
        const auto reply = get (rig.port(), cases[i].target);
        ASSERT_EQ (reply.status, 200) << reply.body;
        cases[i].check (reply.data(), reply.json());
    }
}

// Without a library the scan state still answers, idle and empty, rather than an error.
TEST (SystemRoutesAnswers, TheScanStateAnswersWithoutALibrary)
{
    RemoteRig rig (false);
    rig.server.library = nullptr;
    ASSERT_TRUE (rig.server.start (0));
    const auto reply = get (rig.port(), "/api/v1/system/scan");
    ASSERT_EQ (reply.status, 200) << reply.body;
    EXPECT_EQ (juce::JSON::toString (reply.data(), true).toStdString(), R"({"scanning": false, "scanCompleted": 0, "scanTotal": 0})");
}

// A remote rescan is acknowledged as queued; a client waits for it on the scan state.
TEST (SystemRoutesAnswers, ARemoteRescanIsAcknowledgedAsQueued)
{
    RemoteRig rig;
    const auto reply = send (rig.port(), "POST", "/api/v1/system/scan/trigger", "{}");
    ASSERT_EQ (reply.status, 200) << reply.body;
    EXPECT_EQ (juce::JSON::toString (reply.data(), true).toStdString(), R"({"queued": true})");
    bool ended = false;
    korvotest::runMessageLoopUntil ([&]
    {
        ended = ! (bool) get (rig.port(), "/api/v1/system/scan").data()["scanning"]
                && ! remote::ScanProgressBroadcaster::remoteScanQueued.load();
        return ended;
    }, 60000);
    EXPECT_TRUE (ended);
}
} // namespace systemroutesanswerstest

namespace systemroutesanswerstest
{
// A client lists the outputs to offer a choice and sends back the id of the one picked: the open
// device comes apart with its rates, and every output's id names its type and its name.
TEST (SystemRoutesAnswers, OutputsNameTheOpenDeviceAndEveryOutputByTypeAndName)
{
    RemoteRig rig;
    auto* device = rig.rig.engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    const auto id = device->getTypeName() + "|" + device->getName();
    const auto reply = get (rig.port(), "/api/v1/system/outputs");
    ASSERT_EQ (reply.status, 200) << reply.body;
    const auto d = reply.data();
    EXPECT_EQ (keysOf (d).joinIntoString (",").toStdString(), "current,outputs");
    const auto current = d["current"];
    EXPECT_EQ (keysOf (current).joinIntoString (",").toStdString(), "deviceId,name,typeName,sampleRate,availableSampleRates");
    EXPECT_EQ (current["deviceId"].toString().toStdString(), id.toStdString());
    EXPECT_EQ ((double) current["sampleRate"], device->getCurrentSampleRate());
    EXPECT_EQ (current["availableSampleRates"].size(), device->getAvailableSampleRates().size());
    ASSERT_TRUE (d["outputs"].isArray()) << reply.body;
    juce::StringArray currents;
    for (auto& o : *d["outputs"].getArray())
    {
        EXPECT_EQ (keysOf (o).joinIntoString (",").toStdString(), "deviceId,typeName,name,isCurrent");
        EXPECT_EQ (o["deviceId"].toString(), o["typeName"].toString() + "|" + o["name"].toString());
        if ((bool) o["isCurrent"])
            currents.add (o["deviceId"].toString());
    }
    EXPECT_EQ (currents.joinIntoString (",").toStdString(), id.toStdString()) << reply.body;

    const auto missing = send (rig.port(), "POST", "/api/v1/system/output", "{}");
    EXPECT_EQ (missing.status, 400);
    EXPECT_EQ (missing.message().toStdString(), "Missing 'deviceId'");
}
} // namespace systemroutesanswerstest

namespace systemroutesanswerstest
{
// A client finds the OSC link by the port the server info names: after the OSC settings are
// applied with another receive port, it names the new one (it kept the port of the start).
TEST (SystemRoutesAnswers, TheInfoNamesTheOscPortTheLinkListensOnNow)
{
    RemoteRig rig;
    auto& e = rig.rig.engine;
    e.remoteServices = remote::makeEngineRemoteServices();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    settings->setValue (remote::keys::oscControlEnabled, true);
    const int first = korvotest::unusedLoopbackUdpPort();
    settings->setValue (remote::keys::oscReceiverPort, first);
    e.setupOscManager();
    EXPECT_EQ ((int) get (rig.port(), "/api/v1/system/info").data()["oscPort"], first);

    int second = korvotest::unusedLoopbackUdpPort();
    while (second == first)
        second = korvotest::unusedLoopbackUdpPort();
    settings->setValue (remote::keys::oscReceiverPort, second);
    e.reconnectOscManager();
    EXPECT_EQ ((int) get (rig.port(), "/api/v1/system/info").data()["oscPort"], second);

    e.shutdownRemoteControl();
    for (auto* key : { remote::keys::oscControlEnabled, remote::keys::oscReceiverPort })
        settings->removeValue (key);
}
} // namespace systemroutesanswerstest
