#include <gtest/gtest.h>
#include "DSP/HostedPluginList.h"
#include "DSP/ProcessorAdapter.h"
#include "DspTestUtil.h"
#include <atomic>
#include <thread>

// The built test effect: out = -gain * in, "gain" (default 0.5) stored in its state.
namespace
{
const juce::File testBundle { korvotest::testPluginBundle() };

struct PluginRig
{
    juce::TemporaryFile root;
    HostedPluginList::Folders folders;
    juce::File config;
    PluginManager manager;
    HostedPluginList list { manager };
    detail::PluginChainProcessor stage { &manager };

    PluginRig()
    {
        root.getFile().createDirectory();
        folders.pluginsDirectory = root.getFile().getChildFile ("Plugins");
        folders.systemFolders.add (root.getFile().getChildFile ("user-vst3"));
        folders.systemFolders.add (root.getFile().getChildFile ("system-vst3"));
        for (auto& f : folders.systemFolders)
            f.createDirectory();
        config = root.getFile().getChildFile ("plugin_config.xml");
    }
    ~PluginRig()
    {
        while (! manager.plugins.empty())
            manager.removePlugin (0);
        root.getFile().deleteRecursively();
    }

    // The test effect installed under a vendor subfolder of the user's VST3 folder.
    juce::File install (const juce::String& name = "KorvoFlipGain.vst3")
    {
        auto target = folders.systemFolders[0].getChildFile ("Vendor").getChildFile (name);
        target.getParentDirectory().createDirectory();
        EXPECT_TRUE (testBundle.copyDirectoryTo (target)) << testBundle.getFullPathName();
        return target;
    }

    // Ramp through the stage; returns out/in of the last sample (in is non-zero there).
    float gainThroughStage()
    {
        auto b = dsptest::sine (997, 48000, 1024);
        const float in = b.getSample (0, 1000);
        stage.prepare ({ 48000.0, 256, 2 });
        dsptest::runContext (stage, b, 256);
        return b.getSample (0, 1000) / in;
    }
};

// The effect's own parameter (the host adds a bypass parameter beside it).
juce::AudioProcessorParameter* gainParameter (juce::AudioPluginInstance& p)
{
    for (auto* param : p.getParameters())
        if (param->getName (32) == "Gain")
            return param;
    return nullptr;
}

void setGainParameter (juce::AudioPluginInstance& p, float v)
{
    auto* gain = gainParameter (p);
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (v);
}
} // namespace

TEST (HostedPlugins, ScannedBundleStartsOffAndRunsOnceEnabled)
{
    ASSERT_TRUE (testBundle.isDirectory()) << "test plug-in not built: " << testBundle.getFullPathName();
    PluginRig rig;
    const auto bundle = rig.install();
    juce::File (rig.folders.systemFolders[0].getChildFile ("notes.txt")).replaceWithText ("not a plug-in");

    EXPECT_EQ (rig.list.scan (rig.folders), 1);
    ASSERT_EQ (rig.manager.plugins.size(), 1u);
    auto& entry = *rig.manager.plugins[0];
    EXPECT_FALSE (entry.enabled.load());
    EXPECT_EQ (entry.instance, nullptr); // no plug-in code has run
    EXPECT_EQ (entry.file, bundle);
    EXPECT_FLOAT_EQ (rig.gainThroughStage(), 1.0f);

    EXPECT_EQ (rig.list.scan (rig.folders), 0); // already listed

    juce::String error;
    ASSERT_TRUE (rig.list.setEnabled (0, true, 48000, 256, error)) << error;
    ASSERT_NE (entry.instance, nullptr);
    EXPECT_EQ (entry.name, "KorvoFlipGain");
    EXPECT_FLOAT_EQ (rig.gainThroughStage(), -0.5f);

    setGainParameter (*entry.instance, 0.25f);
    EXPECT_FLOAT_EQ (rig.gainThroughStage(), -0.25f);

    ASSERT_TRUE (rig.list.setEnabled (0, false, 48000, 256, error));
    EXPECT_FLOAT_EQ (rig.gainThroughStage(), 1.0f);
}

TEST (HostedPlugins, StateSurvivesSaveAndRestore)
{
    ASSERT_TRUE (testBundle.isDirectory());
    PluginRig rig;
    rig.install();
    rig.install ("Second.vst3");
    rig.list.restoreAtStartup (rig.config, rig.folders, 48000, 256);
    ASSERT_EQ (rig.manager.plugins.size(), 2u);
    juce::String error;
    ASSERT_TRUE (rig.list.setEnabled (0, true, 48000, 256, error)) << error;
    setGainParameter (*rig.manager.plugins[0]->instance, 0.25f);
    EXPECT_FLOAT_EQ (rig.gainThroughStage(), -0.25f);
    ASSERT_TRUE (rig.list.save (rig.config, error)) << error;

    {
        auto xml = juce::parseXML (rig.config);
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("Plugins"));
        ASSERT_EQ (xml->getNumChildElements(), 2);
        EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("enabled"), "1");
        EXPECT_TRUE (xml->getChildElement (0)->hasAttribute ("state"));
        EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("enabled"), "0");
        EXPECT_FALSE (xml->getChildElement (1)->hasAttribute ("state"));
    }

    // A second start: the enabled entry comes back running with its stored gain, the other
    // stays off and unloaded, and saving again keeps the state of both. Its chain stage is
    // prepared for larger blocks than the plug-in was created with, and must re-prepare it.
    const auto folders = rig.folders;
    PluginManager again;
    HostedPluginList list2 { again };
    detail::PluginChainProcessor stage2 { &again };
    list2.restoreAtStartup (rig.config, folders, 48000, 256);
    ASSERT_EQ (again.plugins.size(), 2u);
    ASSERT_NE (again.plugins[0]->instance, nullptr);
    EXPECT_TRUE (again.plugins[0]->enabled.load());
    EXPECT_EQ (again.plugins[1]->instance, nullptr);

    auto b = dsptest::sine (997, 48000, 512);
    const float in = b.getSample (1, 300);
    stage2.prepare ({ 48000.0, 512, 2 });
    dsptest::runContext (stage2, b, 512);
    EXPECT_FLOAT_EQ (b.getSample (1, 300) / in, -0.25f);

    // Switched off and saved: the state now comes from the stored block of a new start.
    ASSERT_TRUE (list2.setEnabled (0, false, 48000, 256, error));
    ASSERT_TRUE (list2.save (rig.config, error));
    PluginManager third;
    HostedPluginList list3 { third };
    list3.restoreAtStartup (rig.config, folders, 48000, 256);
    ASSERT_EQ (third.plugins.size(), 2u);
    EXPECT_EQ (third.plugins[0]->instance, nullptr);
    EXPECT_GT (third.plugins[0]->savedState.getSize(), 0u);
    ASSERT_TRUE (list3.setEnabled (0, true, 48000, 256, error)) << error;
    auto* gain = gainParameter (*third.plugins[0]->instance);
    ASSERT_NE (gain, nullptr);
    EXPECT_FLOAT_EQ (gain->getValue(), 0.25f);
}

TEST (HostedPlugins, SavedListEdgeCases)
{
    PluginRig rig;
    const auto bundle = rig.install();
    const auto sysMissing = rig.folders.systemFolders[1].getChildFile ("Gone.vst3").getFullPathName();
    const auto otherMissing = rig.root.getFile().getChildFile ("elsewhere/Gone.vst3").getFullPathName();
    // The second entry names the installed bundle in other letter case; the last one repeats
    // the third identifier and only updates it.
    const auto otherCase = bundle.getParentDirectory().getChildFile ("korvoflipgain.vst3");
    rig.config.replaceWithText ("<?xml version=\"1.0\"?><Plugins>"
                                "<Plugin name=\"A\" identifier=\"id-a\" file=\"" + otherMissing + "\" enabled=\"1\"/>"
                                "<Plugin name=\"B\" identifier=\"id-b\" file=\"" + otherCase.getFullPathName() + "\" enabled=\"0\"/>"
                                "<Plugin name=\"C\" identifier=\"id-c\" file=\"" + sysMissing + "\" enabled=\"1\" state=\"3.AAAA\"/>"
                                "<Plugin name=\"D\" identifier=\"id-d\" file=\"relative/D.vst3\" enabled=\"0\" state=\"%%%\"/>"
                                "<Plugin name=\"A2\" identifier=\"id-c\" file=\"x\" enabled=\"0\"/>"
                                "</Plugins>");
    ASSERT_TRUE (rig.list.loadSaved (rig.config));
    ASSERT_EQ (rig.manager.plugins.size(), 4u);
    EXPECT_FALSE (rig.manager.plugins[2]->enabled.load()); // updated by the repeated identifier
    EXPECT_EQ (rig.manager.plugins[2]->savedState.getSize(), 3u);
    EXPECT_EQ (rig.manager.plugins[3]->savedState.getSize(), 0u); // damaged state dropped
    EXPECT_EQ (rig.manager.plugins[3]->file, juce::File());

    // A and D are gone and outside the VST3 folders; B (not on disk under its own spelling)
    // and C are inside them and stay.
    rig.list.removeMissing (rig.folders);
    ASSERT_EQ (rig.manager.plugins.size(), 2u);
    EXPECT_EQ (rig.manager.plugins[0]->name, "B");
    EXPECT_EQ (rig.manager.plugins[1]->name, "C");
    EXPECT_EQ (rig.list.scan (rig.folders), 0); // the installed bundle is B's, case apart

    // An enabled entry whose bundle cannot be loaded stays in the list, off, with its state.
    juce::String error;
    EXPECT_FALSE (rig.list.setEnabled (1, true, 48000, 256, error));
    EXPECT_FALSE (error.isEmpty());
    EXPECT_FALSE (rig.manager.plugins[1]->enabled.load());
    EXPECT_EQ (rig.manager.plugins[1]->savedState.getSize(), 3u);
    EXPECT_FALSE (rig.list.setEnabled (9, true, 48000, 256, error));

    // A fake bundle (an empty folder named .vst3) is listed but never runs.
    rig.folders.systemFolders[1].getChildFile ("Fake.vst3").createDirectory();
    EXPECT_EQ (rig.list.scan (rig.folders), 1);
    EXPECT_FALSE (rig.list.setEnabled (2, true, 48000, 256, error));
    EXPECT_EQ (rig.manager.plugins[2]->instance, nullptr);

    // A damaged list is kept aside and nothing is loaded from it.
    rig.config.replaceWithText ("<Plugins><Plugin name=");
    PluginManager other;
    HostedPluginList list2 { other };
    EXPECT_FALSE (list2.loadSaved (rig.config));
    EXPECT_TRUE (other.plugins.empty());
    EXPECT_FALSE (rig.config.exists());
    EXPECT_EQ (rig.root.getFile().findChildFiles (juce::File::findFiles, false, "plugin_config.xml.damaged-*").size(), 1);
}

TEST (HostedPlugins, ListEditsWhileBlocksRun)
{
    ASSERT_TRUE (testBundle.isDirectory());
    PluginRig rig;
    rig.install();
    rig.stage.prepare ({ 48000.0, 128, 2 });

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, wrong { 0 };
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread thread;
        ~Joiner()
        {
            stop.store (true);
            if (thread.joinable())
                thread.join();
        }
    } audio { stop, std::thread ([&] {
        juce::AudioBuffer<float> b (2, 128);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, 128);
            juce::dsp::AudioBlock<float> ab (b);
            rig.stage.process (juce::dsp::ProcessContextReplacing<float> (ab));
            // Each running copy of the effect flips and halves: any product of those is valid.
            const float v = b.getSample (1, 127);
            if (! std::isfinite (v) || v != b.getSample (0, 0) || std::abs (v) > 1.0f)
                wrong.fetch_add (1);
            blocks.fetch_add (1);
        }
    }) };

    juce::String error;
    for (int round = 0; round < 6; ++round)
    {
        ASSERT_EQ (rig.list.scan (rig.folders), 1);
        ASSERT_TRUE (rig.list.setEnabled (0, true, 48000, 128, error)) << error;
        rig.manager.addPlugin (nullptr, "empty", "empty", {}, true);
        // A second copy of the effect is loaded and started while blocks run.
        const auto file = rig.manager.plugins[0]->file;
        rig.manager.addPlugin (nullptr, "copy", file.getFullPathName(), file, false);
        ASSERT_TRUE (rig.list.setEnabled (2, true, 48000, 128, error)) << error;
        const int seen = blocks.load();
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (blocks.load() < seen + 3 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE (rig.list.save (rig.config, error)) << error;
        rig.manager.plugins[0]->enabled.store (false);
        rig.manager.removePlugin (0);
        rig.manager.removePlugin (-1);
        rig.manager.removePlugin (1);
        rig.manager.removePlugin (0);
        ASSERT_TRUE (rig.manager.plugins.empty());
    }
    stop.store (true);
    audio.thread.join();
    EXPECT_EQ (wrong.load(), 0);
    EXPECT_GT (blocks.load(), 0);
}
