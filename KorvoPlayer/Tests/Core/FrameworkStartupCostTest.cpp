// Two framework costs paid before the window shows: the system's font list and the audio device
// scan. Each test runs in a process of its own, so the framework's font list starts unread.
#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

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

TEST (FrameworkStartupCost, OpeningTheManagerScansEachDeviceTypeOnce)
{
    CountingManager manager;
    manager.initialise (0, 2, nullptr, true);
    EXPECT_EQ (manager.firstScans, 1);
    EXPECT_EQ (manager.secondScans, 1);
    EXPECT_EQ (manager.getAvailableDeviceTypes().size(), 2);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Counting");
}
