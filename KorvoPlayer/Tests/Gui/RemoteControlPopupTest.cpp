/*
 * Drives the remote-control popup, the QR codes it shows and the HTTP and OSC servers behind it
 * through a real main window. The QrCodeImage tests need no window: they check generated images by
 * size and by scanning them with zbarimg. The RemotePopup tests share a fixture that writes
 * settings, loads the window on free loopback ports and opens the popup through DialogManager.
 * Each then clicks or types, and compares three views of the result: the popup's controls, the
 * saved settings and what the running servers answer. Much of the work arrives through the message
 * loop, so results that come later are awaited by pumping it.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/GlyphRecorder.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "UI/DialogManager.h"
#include "UI/QrCode.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

#include <future>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// What zbarimg reads from the image as a QR code (empty when it finds none). Only QR codes: with
// every symbology on, the modules of some codes also read as a short linear barcode.
juce::String decodeWithZbar (const juce::Image& image, const TempDir& dir)
{
    // One test may decode several images into the same folder, hence a random name each time. A
    // FileOutputStream on an existing file starts at its end, so a reused name would put a second
    // PNG behind the first.
    const auto file = dir.file ("code-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)) + ".png");
    {
        // The stream lives in its own block so that it is flushed and closed before zbarimg opens
        // the file.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    juce::ChildProcess zbar;
    // The order of the last two options matters: every symbology is switched off first, then QR
    // codes on again. With --raw the output is the bare text with no type prefix. If the program
    // cannot start, the text returned instead fails the comparison and names the cause.
    if (! zbar.start (juce::StringArray { "zbarimg", "--nodbus", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", file.getFullPathName() }))
        return "(zbarimg did not start)";
    // Reading all the output waits for the process to end. zbarimg closes the text with a newline,
    // which trimEnd drops so that the result compares equal to what was encoded.
    return zbar.readAllProcessOutput().trimEnd();
}

// Status of GET `target` on 127.0.0.1:port (0 when nothing answers).
int httpStatus (int port, const juce::String& target)
{
    // The socket calls block, so they run on a thread of their own while this one keeps pumping
    // the message loop. A server that needs the message thread to answer would otherwise wait for
    // the very caller that waits for it.
    auto reply = std::async (std::launch::async, [port, target]
    {
        juce::StreamingSocket s;
        if (! s.connect ("127.0.0.1", port, 3000))
            return 0;
        const auto req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\nConnection: close\r\n\r\n";
        s.write (req.toRawUTF8(), (int) req.getNumBytesAsUTF8());
        char buf[64] = {};
        // The first 12 bytes are enough: in "HTTP/1.1 200" the version and the space take 9, and
        // the three digits of the status start at offset 9. A reply cut short before that counts
        // as no answer.
        if (s.waitUntilReady (true, 10000) <= 0 || s.read (buf, 12, true) < 12)
            return 0;
        return juce::String (buf + 9, 3).getIntValue();
    });
    // The 20 s are longer than the 3 s for connecting and the 10 s of waiting for data together,
    // so the request's own limits normally end it first. get() then returns without holding up the
    // message loop.
    runMessageLoopUntil ([&] { return reply.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000);
    return reply.get();
}

// The tests below use ecc 1 as the medium level and 3 as the high one. moduleSize is in pixels,
// while margin is in modules and is added on both sides.
QRCodeGenerator::Options optionsWith (int ecc, int moduleSize, int margin)
{
    QRCodeGenerator::Options o;
    o.errorCorrection = ecc;
    o.moduleSize = moduleSize;
    o.margin = margin;
    return o;
}
} // namespace

TEST (QrCodeImage, EncodesWhatAScannerReadsAndRefusesWhatCannotBeEncoded)
{
    TempDir dir;
    // edge is the expected width in pixels, 0 where no valid image may come back.
    struct Case { const char* what; juce::String text; QRCodeGenerator::Options options; int edge; };
    // In the version 2 case the margin of 4 counts twice: (25 + 4 + 4) modules of 6 pixels make
    // 198. The module size of 1 << 20 would need 29 modules of 1048576 pixels, over 30 million
    // pixels a side, and has to be refused before such an image is allocated.
    const std::vector<Case> cases {
        { "empty text", "", optionsWith (1, 8, 4), 0 },
        { "module size 0", "x", optionsWith (1, 0, 4), 0 },
        { "negative margin", "x", optionsWith (1, 8, -1), 0 },
        { "25-character link: version 2, 25 modules", "http://192.168.1.23:8080/", optionsWith (1, 6, 4), (25 + 8) * 6 },
        { "no margin", "http://192.168.1.23:8080/", optionsWith (1, 1, 0), 25 },
        { "beyond version 40", juce::String::repeatedString ("x", 4000), optionsWith (1, 1, 4), 0 },
        { "absurd module size", "x", optionsWith (1, 1 << 20, 4), 0 },
    };
    for (auto& c : cases)
    {
        const auto image = QRCodeGenerator::generateImage (c.text, c.options);
        EXPECT_EQ (image.isValid() ? image.getWidth() : 0, c.edge) << c.what;
        if (! image.isValid())
            continue;
        EXPECT_EQ (image.getWidth(), image.getHeight()) << c.what;
        // A scanner needs the light border around the code to find it, so the code without a
        // margin is checked by its size alone.
        if (c.options.margin > 0)
            EXPECT_EQ (decodeWithZbar (image, dir), c.text) << c.what;
    }

    // Numeric mode packs three digits into 10 bits, so 60 digits take 200 bits, where 60 bytes
    // take 480. At the same level the digits therefore fit a smaller version; without a margin and
    // at one pixel per module the width is the module count.
    const auto digits = QRCodeGenerator::generateImage (juce::String::repeatedString ("7", 60), optionsWith (1, 1, 0));
    const auto letters = QRCodeGenerator::generateImage (juce::String::repeatedString ("k", 60), optionsWith (1, 1, 0));
    EXPECT_LT (digits.getWidth(), letters.getWidth()) << "digits are numeric mode, lower case is bytes";

    // 100 bytes: medium fits version 6, high needs version 10, so the levels show in the size.
    const auto text = juce::String::repeatedString ("k", 100);
    // A version has 17 + 4 * version modules a side: 17 + 24 = 41 for version 6, and 17 + 40 = 57
    // for version 10.
    const auto medium = QRCodeGenerator::generateImage (text, optionsWith (1, 1, 0));
    EXPECT_EQ (medium.getWidth(), 41);
    EXPECT_EQ (QRCodeGenerator::generateImage (text, optionsWith (3, 1, 0)).getWidth(), 57);
    // Levels outside the known range fall back to medium: both must give the same pixels as level
    // 1, not merely a code of the same size.
    for (int ecc : { 7, -1 })
        EXPECT_TRUE (korvotest::samePixels (QRCodeGenerator::generateImage (text, optionsWith (ecc, 1, 0)), medium)) << ecc;

    // The logo covers modules in the middle, which the scanner has to restore by error correction;
    // hence the highest level here. The plain red image makes the centre pixel a direct proof that
    // the logo was drawn.
    auto logoOptions = optionsWith (3, 8, 4);
    logoOptions.logo = juce::Image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics (logoOptions.logo).fillAll (juce::Colours::red);
    const auto withLogo = QRCodeGenerator::generateImage ("http://192.168.1.23:8080/", logoOptions);
    EXPECT_EQ (withLogo.getPixelAt (withLogo.getWidth() / 2, withLogo.getHeight() / 2), juce::Colours::red);
    EXPECT_EQ (decodeWithZbar (withLogo, dir), "http://192.168.1.23:8080/") << "a small logo on level H still scans";
}

// Covers the three outcomes of the fitting: a short text keeps the 16 it asked for, a hopeless one
// stops at the floor of 9 even though it still overflows, and one in between gets a height that is
// measured here independently of the label.
TEST (QrCodeImage, LabelsShrinkToFitTheirWidth)
{
    juce::Label label;
    QRCodePopup::shrinkFontToFit (label, "Short", 16.0f, 292);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 16.0f);
    QRCodePopup::shrinkFontToFit (label, juce::String::repeatedString ("W", 200), 16.0f, 292);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 9.0f);
    const auto medium = juce::String::repeatedString ("m", 30);
    QRCodePopup::shrinkFontToFit (label, medium, 16.0f, 292);
    const float h = label.getFont().getHeight();
    // The chosen height must fit into 292, and half a unit more must not, so the text is neither
    // cut nor shrunk further than needed. If it fits at the full 16 there is nothing larger to
    // try, and the second check passes on that alone.
    juce::GlyphArrangement fits, larger;
    fits.addLineOfText (juce::Font (h), medium, 0, 0);
    larger.addLineOfText (juce::Font (h + 0.5f), medium, 0, 0);
    EXPECT_LE (fits.getBoundingBox (0, -1, true).getWidth(), 292.0f);
    EXPECT_TRUE (h == 16.0f || larger.getBoundingBox (0, -1, true).getWidth() > 292.0f) << h;
}

namespace
{
class RemotePopup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder in use is remembered first, as TearDown hands it to closeWindowOver. The
        // override has to be in place before the settings are opened again below.
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        httpPort = korvotest::unusedLoopbackTcpPort();
        oscPort = korvotest::unusedLoopbackUdpPort();
        // The settings store outlives a test: start each from the same values in its own folder.
        SharedSettings::shutdown();
        // Written before the window is made, because the engine starts its servers from these
        // values. Both servers are on and LAN access is off, so a test that wants other machines
        // let in must switch that on itself.
        setSettings ({ { remote::keys::httpPort, httpPort }, { remote::keys::oscReceiverPort, oscPort },
                       { remote::keys::oscSenderPort, korvotest::unusedLoopbackUdpPort() }, { remote::keys::httpEnabled, true },
                       { remote::keys::oscControlEnabled, true }, { remote::keys::httpLanAccess, false } });
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a" }, 2.0);
        // The dialogs are built on the window's library, engine and format manager, so they must
        // go before the window does.
        dialogs = std::make_unique<DialogManager> (mc->getMusicLibrary(), engine(), engine().formatManager, *mc);
        // Each call is appended, so a test can check how often the button was lit or unlit, and in
        // which order.
        dialogs->hooks.setRemoteControlLit = [this] (bool on) { lit.add (on); };
        anchor.setBounds (900, 0, 40, 32);
        mc->addAndMakeVisible (anchor);
        dialogs->hooks.remoteControlAnchor = [this] { return std::make_pair (anchor.getScreenBounds(), anchor.getScreenBounds().getBottom()); };
    }

    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: the dialogs first, then the anchor,
        // which is a fixture member the window does not own. The short run of the message loop
        // lets messages already queued be handled while the window still exists.
        dialogs.reset();
        mc->removeChildComponent (&anchor);
        runMessageLoopUntil ([] { return false; }, 20);
        korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
    }

    // Stores the values and writes them to disk. Tests that want running servers to take them up
    // call reconnectHttpServer or reconnectOscManager afterwards; the popup shows them the next
    // time it opens.
    static void setSettings (std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        auto* s = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (s, nullptr);
        for (auto& [key, value] : values)
            s->setValue (key, value);
        s->saveIfNeeded();
    }

    // Values come back as text inside a var, so callers cast them: "8091" to an int, "1" to a
    // bool. A key without a value reads as empty text, which the check that the token is not
    // stored relies on.
    static juce::var setting (const char* key) { return SharedSettings::getAppProperties().getUserSettings()->getValue (key); }

    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }
    // The click behind this is a toggle: with the popup already showing it would close it. Tests
    // therefore close it first with handleRemoteControlClicked when they want it opened afresh.
    // The popup object is kept between openings, so a reference from an earlier call stays usable.
    RemoteControlPopup& open()
    {
        dialogs->handleRemoteControlClicked();
        return *dialogs->getRemoteControlPopup();
    }
    void click (ToggleSwitch& toggle) { toggle.mouseDown (korvotest::mouseAt (toggle, { 5, 5 })); }
    // triggerClick only posts the click, so the handler has not run when it returns. The handler
    // is wrapped to set a flag after its own work, the loop runs until then, and the plain handler
    // is put back. The button must have an onClick already, since calling an empty std::function
    // throws.
    void apply (juce::Button& button)
    {
        bool done = false;
        auto previous = button.onClick;
        button.onClick = [&] { previous(); done = true; };
        button.triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return done; }, 10000));
        button.onClick = previous;
    }
    // `from` is the number of messages noted before a step, so that what earlier steps reported is
    // left out. The titles keep the order in which the messages are listed.
    juce::StringArray notificationTitlesSince (size_t from)
    {
        juce::StringArray out;
        auto h = NotificationManager::getInstance().getRecentMessages();
        for (size_t i = from; i < h.size(); ++i)
            out.add (h[i].title);
        return out;
    }

    // Declared first and so destroyed last, after the members that may still have files open in
    // this folder.
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<DialogManager> dialogs;
    juce::Component anchor;
    juce::Array<MusicFile> tracks;
    juce::Array<bool> lit;
    int httpPort = 0, oscPort = 0;
};
} // namespace

// Runs the four combinations of the two servers through one popup. The master switch shows on as
// soon as either server is on, and a server's port row shows only while that server is on.
TEST_F (RemotePopup, OpensFromTheSettingsAndSizesToWhatIsOn)
{
    struct Case { bool osc, http; bool master; bool oscRow, httpRow; };
    const Case cases[] = {
        { false, false, false, false, false },
        { false, true, true, false, true },
        { true, false, true, true, false },
        { true, true, true, true, true },
    };
    const auto ip = remote::getLocalIpAddress();
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("osc ") + (c.osc ? "on" : "off") + ", http " + (c.http ? "on" : "off"));
        setSettings ({ { remote::keys::oscControlEnabled, c.osc }, { remote::keys::httpEnabled, c.http } });
        auto& popup = open();
        ASSERT_TRUE (popup.isVisible());
        EXPECT_EQ (popup.masterToggle.isOn(), c.master);
        EXPECT_EQ (popup.oscToggle.isOn(), c.osc);
        EXPECT_EQ (popup.httpToggle.isOn(), c.http);
        EXPECT_EQ (popup.oscApplyButton.isVisible(), c.oscRow);
        EXPECT_EQ (popup.httpApplyButton.isVisible(), c.httpRow);
        EXPECT_EQ (popup.oscPortEditor.getText(), juce::String (oscPort));
        EXPECT_EQ (popup.httpPortEditor.getText(), juce::String (httpPort));
        EXPECT_EQ (popup.getWidth(), 280);
        // LAN access is off here: nothing another machine could scan.
        const bool qr = false;
        EXPECT_EQ (popup.qrView.isVisible(), qr);
        const int qrHeight = qr ? popup.qrView.getImage().getHeight() + 88 : 0;
        // With HTTP on, the LAN switch and its text follow the address line.
        const int lanRow = c.http ? 4 + popup.lanAccessLabel.getHeight() : 0;
        // With everything off just the 56 pixels of the master row remain. OSC alone gives 12 +
        // 166 + 80 + 82 = 340, and both together 12 + 166 + 156 + 82 = 416 plus the LAN row, whose
        // height depends on its text.
        EXPECT_EQ (popup.getHeight(), c.master ? 12 + (c.osc ? 166 : 90) + (c.http ? 156 : 80) + lanRow + 82 + qrHeight : 56);
        // The anchor is 40 wide, so + 20 is its middle. The popup starts 180 to the left of that,
        // which leaves 100 of its 280 pixels to the right, and its top sits 2 below the anchor.
        EXPECT_EQ (popup.getScreenPosition(), juce::Point<int> (anchor.getScreenX() + 20 - 180, anchor.getScreenBounds().getBottom() + 2));
        EXPECT_EQ (popup.serverIpLabel.getText(), juce::translate ("ServerIP") + ": " + ip);
        EXPECT_TRUE (popup.lanAccessLabel.getText() == juce::translate ("LanAccessOff") || ! c.http);
        runMessageLoopUntil ([] { return false; }, 400); // pictures only: let the switches finish moving
        if (c.osc && c.http)
            korvotest::keepSnapshot (popup, "remote-popup-http-on");
        if (c.osc && ! c.http)
            korvotest::keepSnapshot (popup, "remote-popup-http-off");
        if (! c.master)
            korvotest::keepSnapshot (popup, "remote-popup-all-off");
        // Needed for the next round too: left open, the popup would be closed by the next open()
        // instead of reading the new settings.
        dialogs->handleRemoteControlClicked(); // a second click closes it
        EXPECT_FALSE (popup.isVisible());
    }
}

TEST_F (RemotePopup, TheQrCodeCarriesTheTokenInTheAddressesFragmentAndLanModeShowsTheToken)
{
    // Without an address other machines can reach, the popup has no link to encode and the rest
    // would have nothing to check.
    const auto ip = remote::getLocalIpAddress();
    if (ip == "127.0.0.1")
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address: no web-remote QR code is shown";
    setSettings ({ { remote::keys::httpEnabled, true }, { remote::keys::httpLanAccess, true } });
    // Read from the keyring again: until it answers the popup has no token and offers no code.
    remote::HttpServer::forgetCachedLanToken();
    auto& popup = open();
    EXPECT_FALSE (popup.qrView.isVisible()) << "a code without the token gives a phone the page but no player";
    EXPECT_TRUE (popup.getWebRemoteAddress().isEmpty());
    const auto token = remote::HttpServer::lanToken();
    EXPECT_GE (token.length(), 32);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popup.qrView.isVisible(); }, 10000));

    // The token in the fragment, which a browser never sends to the server.
    const auto address = "http://" + ip + ":" + juce::String (httpPort) + "/#token=" + token;
    EXPECT_EQ (popup.getWebRemoteAddress(), address);
    // The label breaks the long address over several lines, so the line breaks are taken out
    // before comparing.
    EXPECT_EQ (popup.linkLabel.getText().removeCharacters ("\n"), address);
    EXPECT_EQ (decodeWithZbar (popup.qrView.getImage(), tmp), address);
    // The whole code inside its card, unclipped, and the popup grown to hold it.
    EXPECT_LE (popup.qrView.getImage().getWidth(), RemoteControlPopup::qrInnerWidth);
    // Equal widths mean that one image pixel is one screen pixel: a scaled view would blur the
    // modules.
    EXPECT_EQ (popup.qrView.getWidth(), popup.qrView.getImage().getWidth());
    EXPECT_TRUE (popup.getLocalBounds().contains (popup.firewallHintLabel.getBounds())) << popup.firewallHintLabel.getBounds().toString();
    // A secret: never in the settings file.
    EXPECT_TRUE (setting (remote::keys::httpLanToken).toString().isEmpty());
    const auto shown = juce::translate ("LanToken") + ":\n" + token;
    EXPECT_EQ (popup.lanAccessLabel.getText(), shown);
    runMessageLoopUntil ([] { return false; }, 400);
    korvotest::keepSnapshot (popup, "remote-popup-lan");

    // The address shown is the one from when it opened, until it opens again.
    popup.httpPortEditor.setText ("8091");
    apply (popup.httpApplyButton);
    EXPECT_EQ (decodeWithZbar (popup.qrView.getImage(), tmp), address);
    dialogs->handleRemoteControlClicked();
    open();
    EXPECT_EQ (decodeWithZbar (popup.qrView.getImage(), tmp), "http://" + ip + ":8091/#token=" + token);

    // LAN access off: the server answers this machine only, and there is no code to scan.
    setSettings ({ { remote::keys::httpLanAccess, false } });
    dialogs->handleRemoteControlClicked();
    open();
    EXPECT_FALSE (popup.qrView.isVisible());
    // Hiding the view is not enough: the image goes as well, so that no code carrying the token is
    // left behind.
    EXPECT_FALSE (popup.qrView.getImage().isValid());
    EXPECT_TRUE (popup.getWebRemoteAddress().isEmpty());
    EXPECT_EQ (popup.lanAccessLabel.getText(), juce::translate ("LanAccessOff"));
}

TEST_F (RemotePopup, SwitchesAndApplyWriteTheSettingsAndRestartTheServers)
{
    setSettings ({ { remote::keys::oscControlEnabled, true }, { remote::keys::httpEnabled, true } });
    ASSERT_NE (engine().httpServer, nullptr);
    ASSERT_TRUE (engine().httpServer->isRunning()) << "server did not start on " << httpPort;
    EXPECT_EQ (httpStatus (httpPort, "/api/v1/system/ping"), 200);
    auto& popup = open();

    // A new HTTP port: saved, and the server answers there (and no longer on the old one).
    const int newHttp = korvotest::unusedLoopbackTcpPort();
    popup.httpPortEditor.setText (juce::String (newHttp));
    apply (popup.httpApplyButton);
    EXPECT_EQ ((int) setting (remote::keys::httpPort), newHttp);
    EXPECT_EQ (engine().httpServer->getActualPort(), newHttp);
    EXPECT_EQ (httpStatus (newHttp, "/api/v1/system/ping"), 200);
    EXPECT_EQ (httpStatus (httpPort, "/api/v1/system/ping"), 0);

    // Ports outside 1..65535 change nothing.
    for (auto bad : { "70000", "0", "" })
    {
        popup.httpPortEditor.setText (bad);
        apply (popup.httpApplyButton);
        EXPECT_EQ ((int) setting (remote::keys::httpPort), newHttp) << bad;
        EXPECT_EQ (engine().httpServer->getActualPort(), newHttp) << bad;
    }
    // The field still holds the last bad value, and the HTTP switch further down applies whatever
    // port stands in it.
    popup.httpPortEditor.setText (juce::String (newHttp));

    // A new OSC port: saved, and the receiver is bound there.
    const int newOsc = korvotest::unusedLoopbackUdpPort();
    popup.oscPortEditor.setText (juce::String (newOsc));
    apply (popup.oscApplyButton);
    EXPECT_EQ ((int) setting (remote::keys::oscReceiverPort), newOsc);
    ASSERT_NE (engine().oscManager, nullptr);
    EXPECT_EQ (engine().oscManager->boundReceiverPort(), newOsc);

    // Master off: both off and saved so, ports kept, the button unlit, one notification.
    auto from = NotificationManager::getInstance().getRecentMessages().size();
    // The switch for both servers counts as one action: the button is told once and one
    // notification appears, not one for each server.
    click (popup.masterToggle);
    EXPECT_FALSE (popup.oscToggle.isOn());
    EXPECT_FALSE (popup.httpToggle.isOn());
    EXPECT_FALSE ((bool) setting (remote::keys::oscControlEnabled));
    EXPECT_FALSE ((bool) setting (remote::keys::httpEnabled));
    EXPECT_EQ ((int) setting (remote::keys::httpPort), newHttp);
    EXPECT_FALSE (engine().httpServer->isRunning());
    EXPECT_FALSE (engine().oscManager->receiverConnected.load());
    EXPECT_EQ (httpStatus (newHttp, "/api/v1/system/ping"), 0);
    EXPECT_EQ (lit, juce::Array<bool> ({ false }));
    EXPECT_EQ (notificationTitlesSince (from), juce::StringArray ({ juce::translate ("RemoteControl") }));
    EXPECT_EQ (popup.getHeight(), 56);

    // Master on: both back on their saved ports.
    click (popup.masterToggle);
    EXPECT_TRUE (engine().httpServer->isRunning());
    EXPECT_EQ (httpStatus (newHttp, "/api/v1/system/ping"), 200);
    EXPECT_EQ (engine().oscManager->boundReceiverPort(), newOsc);
    EXPECT_EQ (lit, juce::Array<bool> ({ false, true }));

    // The HTTP switch alone: applied with the port in its field, the button left as it was.
    from = NotificationManager::getInstance().getRecentMessages().size();
    click (popup.httpToggle);
    EXPECT_FALSE ((bool) setting (remote::keys::httpEnabled));
    EXPECT_TRUE ((bool) setting (remote::keys::oscControlEnabled));
    EXPECT_FALSE (engine().httpServer->isRunning());
    EXPECT_EQ (notificationTitlesSince (from), juce::StringArray ({ juce::translate ("HTTPServer") }));
    // Still the two entries from the master switch: OSC is left on, so remote control as a whole
    // is on and the button keeps its light.
    EXPECT_EQ (lit.size(), 2);

    // Unapplied edits are gone when it opens again; the overlay closes it.
    popup.oscPortEditor.setText ("1234");
    dialogs->handleRemoteControlClicked();
    open();
    EXPECT_EQ (popup.oscPortEditor.getText(), juce::String (newOsc));
    ASSERT_NE (popup.overlay, nullptr);
    popup.overlay->mouseDown (korvotest::mouseAt (*popup.overlay, { 3, 3 }));
    EXPECT_FALSE (popup.isVisible());
}

namespace remotepopup_detail
{
// Every letter of the label's text is drawn, inside the label.
::testing::AssertionResult drawsWholeText (juce::Label& label)
{
    // The size is at least 1 by 1, because a label that was not laid out may be empty and an image
    // needs an area. The letters are then missing or outside the bounds, and the check reports
    // that.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, label.getWidth()), juce::jmax (1, label.getHeight()), true);
    korvotest::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        label.paintEntireComponent (g, false);
    }
    const auto inked = recorder.inked();
    // Spaces and line breaks leave no ink, so they are not counted: "a b" has two letters. A text
    // shortened with an ellipsis gives another count and fails here.
    const auto letters = label.getText().removeCharacters (" \n").length();
    if ((int) inked.size() != letters)
        return ::testing::AssertionFailure() << inked.size() << " of " << letters << " letters drawn in " << label.getBounds().toString();
    // The half pixel of slack allows for rounding in the layout.
    for (const auto& g : inked)
        if (! label.getLocalBounds().toFloat().expanded (0.5f).contains (g.at))
            return ::testing::AssertionFailure() << "a letter drawn outside the label at " << g.at.toString();
    return ::testing::AssertionSuccess();
}
} // namespace remotepopup_detail

TEST_F (RemotePopup, TheLanSwitchLetsOtherMachinesConnectAndStopsThem)
{
    using remotepopup_detail::drawsWholeText;
    setSettings ({ { remote::keys::httpEnabled, true }, { remote::keys::oscControlEnabled, true }, { remote::keys::oscLanAccess, false } });
    // The window's servers were started before these settings were written, so both are restarted
    // to begin from LAN access off.
    engine().reconnectHttpServer();
    engine().reconnectOscManager();
    ASSERT_NE (engine().httpServer, nullptr);
    ASSERT_NE (engine().oscManager, nullptr);
    auto& popup = open();
    ASSERT_TRUE (popup.lanToggle.isVisible()) << "the popup is where the settings send the user to turn LAN access on";
    EXPECT_FALSE (popup.lanToggle.isOn());
    EXPECT_TRUE (drawsWholeText (popup.lanAccessLabel));

    const auto ip = remote::getLocalIpAddress();
    // Switches on, off and on again, so that turning it on is also tried on servers that had been
    // restarted. It ends switched on, which the reopening and the download code after the loop
    // depend on.
    for (const bool on : { true, false, true })
    {
        SCOPED_TRACE (on ? "switched on" : "switched off");
        click (popup.lanToggle);
        EXPECT_EQ ((bool) setting (remote::keys::httpLanAccess), on);
        EXPECT_EQ ((bool) setting (remote::keys::oscLanAccess), on);
        // Both servers listen again, for other machines or for this one only.
        EXPECT_EQ (engine().httpServer->lanAccess, on);
        EXPECT_TRUE (engine().httpServer->isRunning());
        EXPECT_EQ (httpStatus (httpPort, "/api/v1/system/ping"), 200);
        EXPECT_EQ (engine().oscManager->lanAccess, on);
        EXPECT_EQ (engine().oscManager->boundReceiverPort(), oscPort);

        if (on)
        {
            const auto token = remote::HttpServer::lanToken();
            // The token may come later than the click, so its text is awaited; the text for LAN
            // access off, below, is there at once.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return popup.lanAccessLabel.getText().endsWith (token); }, 10000));
            if (ip != "127.0.0.1")
            {
                ASSERT_TRUE (runMessageLoopUntil ([&] { return popup.qrView.isVisible(); }, 10000));
                EXPECT_EQ (decodeWithZbar (popup.qrView.getImage(), tmp), "http://" + ip + ":" + juce::String (httpPort) + "/#token=" + token);
            }
        }
        else
        {
            EXPECT_EQ (popup.lanAccessLabel.getText(), juce::translate ("LanAccessOff"));
            EXPECT_FALSE (popup.qrView.isVisible());
        }
        EXPECT_EQ (popup.lanToggle.isOn(), on);
        // The token is typed into the other machine's client: all of it shows, beside the switch.
        EXPECT_TRUE (drawsWholeText (popup.lanAccessLabel));
        EXPECT_GE (popup.lanAccessLabel.getX(), popup.lanToggle.getRight());
        EXPECT_TRUE (popup.getLocalBounds().contains (popup.lanAccessLabel.getBounds().getUnion (popup.lanToggle.getBounds())));
        if (popup.qrView.isVisible())
            EXPECT_GE (popup.scanHintLabel.getY(), popup.lanAccessLabel.getBottom());
    }

    // Opened again, it shows what was saved; and a track's download code is offered now.
    dialogs->handleRemoteControlClicked();
    open();
    EXPECT_TRUE (popup.lanToggle.isOn());
    if (ip == "127.0.0.1")
        return;
    dialogs->showDownloadQrCode (tracks[0]);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs->getQrCodePopup() != nullptr; }, 20000));
    dialogs->getQrCodePopup()->close();
}

// A port another program holds: the switch stays on, and the popup says that nothing listens.
TEST_F (RemotePopup, AServerThatDidNotStartSaysSo)
{
    auto& popup = open();
    ASSERT_TRUE (engine().httpServer->isRunning());
    EXPECT_FALSE (popup.serverStateLabel.isVisible());
    const int openHeight = popup.getHeight();

    juce::StreamingSocket heldTcp;
    const int takenTcp = korvotest::unusedLoopbackTcpPort();
    ASSERT_TRUE (heldTcp.createListener (takenTcp, "127.0.0.1"));
    juce::DatagramSocket heldUdp;
    const int takenUdp = korvotest::unusedLoopbackUdpPort();
    ASSERT_TRUE (heldUdp.bindToPort (takenUdp, "127.0.0.1"));

    struct Step { const char* what; PortEditor& editor; juce::Button& apply; int port; juce::StringArray shown; };
    // The steps build on each other and cannot be reordered. HTTP fails first, then OSC as well,
    // which gives two lines with OSC on top; then HTTP recovers and one line is left, and at last
    // none, when the label hides.
    const Step steps[] = {
        { "HTTP on a held port", popup.httpPortEditor, popup.httpApplyButton, takenTcp, { juce::translate ("HTTPServerNotStarted") } },
        { "OSC on a held port too", popup.oscPortEditor, popup.oscApplyButton, takenUdp,
          { juce::translate ("OSCReceiverNotStarted"), juce::translate ("HTTPServerNotStarted") } },
        { "HTTP back on a free port", popup.httpPortEditor, popup.httpApplyButton, httpPort, { juce::translate ("OSCReceiverNotStarted") } },
        { "OSC back on a free port", popup.oscPortEditor, popup.oscApplyButton, oscPort, {} },
    };
    for (auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.editor.setText (juce::String (step.port));
        apply (step.apply);
        EXPECT_EQ (popup.serverStateLabel.isVisible(), ! step.shown.isEmpty());
        EXPECT_EQ (popup.serverStateLabel.getText(), step.shown.joinIntoString ("\n"));
        EXPECT_TRUE (popup.oscToggle.isOn() && popup.httpToggle.isOn());
        if (popup.serverStateLabel.isVisible())
        {
            EXPECT_TRUE (remotepopup_detail::drawsWholeText (popup.serverStateLabel));
            EXPECT_GE (popup.serverStateLabel.getY(), popup.serverIpLabel.getBottom());
            EXPECT_GE (popup.lanToggle.getY(), popup.serverStateLabel.getBottom());
            EXPECT_TRUE (popup.getLocalBounds().contains (popup.lanAccessLabel.getBounds()));
        }
    }
    // The state label has given its space back: the popup is exactly as high as before the first
    // failure.
    EXPECT_EQ (popup.getHeight(), openHeight);
    EXPECT_TRUE (engine().httpServer->isRunning());

    // Opened while a port is held, it says so at once.
    popup.httpPortEditor.setText (juce::String (takenTcp));
    apply (popup.httpApplyButton);
    dialogs->handleRemoteControlClicked();
    open();
    EXPECT_EQ (popup.serverStateLabel.getText(), juce::translate ("HTTPServerNotStarted"));
    // Switched off, a server that is not meant to listen is no fault.
    click (popup.httpToggle);
    EXPECT_FALSE (popup.serverStateLabel.isVisible());
}

TEST_F (RemotePopup, ATracksDownloadLinkNeedsAServerOthersCanReach)
{
    auto from = NotificationManager::getInstance().getRecentMessages().size();
    // Stops the server but leaves its setting on, so the refusal must come from the server's real
    // state. The second attempt has a running server that listens for this machine only, and gets
    // a different message.
    engine().httpServer->stop();
    dialogs->showDownloadQrCode (tracks[0]);
    EXPECT_EQ (dialogs->getQrCodePopup(), nullptr);

    setSettings ({ { remote::keys::httpLanAccess, false } });
    engine().reconnectHttpServer();
    dialogs->showDownloadQrCode (tracks[0]);
    EXPECT_EQ (dialogs->getQrCodePopup(), nullptr);
    auto h = NotificationManager::getInstance().getRecentMessages();
    ASSERT_EQ (h.size(), from + 2);
    EXPECT_EQ (h[from].message, juce::translate ("QrNeedHttpServer"));
    EXPECT_EQ (h[from + 1].message, juce::translate ("QrNeedLanAccess"));

    const auto ip = remote::getLocalIpAddress();
    if (ip == "127.0.0.1")
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address for a phone to reach";
    setSettings ({ { remote::keys::httpLanAccess, true } });
    engine().reconnectHttpServer();
    // A copy, so that the artist and the title can be changed here without touching the fixture's
    // track.
    auto track = tracks[0];
    track.artist = "Band";
    dialogs->showDownloadQrCode (track);
    // The token may still be on its way from the keyring: the code follows once it is known.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return dialogs->getQrCodePopup() != nullptr; }, 20000));
    auto* popup = dialogs->getQrCodePopup();
    EXPECT_TRUE (popup->isVisible());
    // Here the token is a query parameter, unlike in the web remote's address: a phone fetches
    // this link directly, and a fragment would not be sent with the request.
    const auto link = "http://" + ip + ":" + juce::String (httpPort) + "/api/v1/download/" + remote::trackId (track.filePath)
                      + "?token=" + remote::HttpServer::lanToken();
    EXPECT_EQ (popup->link, link);
    EXPECT_EQ (popup->titleLabel.getText(), "a - Band");
    EXPECT_EQ (decodeWithZbar (popup->qrImage, tmp), link);
    EXPECT_LE (popup->qrImage.getWidth(), 232);
    EXPECT_EQ (popup->getBounds().getWidth(), 320);
    korvotest::keepSnapshot (*popup, "qr-download-popup");

    track.title = {};
    dialogs->showDownloadQrCode (track);
    // The token is known by now, so the new title is there without waiting, in the same popup
    // object.
    EXPECT_EQ (popup->titleLabel.getText(), "a.wav") << "a track shown by its file name gets no artist";
    popup->close();
}

// The OSC card's help button opens the player's own remote-control reference, with or without a
// help web page set; the window is kept and the next click brings the same one back.
TEST_F (RemotePopup, OscHelpOpensTheRemoteControlReference)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    // With no address set the HTTP card has no page to open and hides its help button, while the
    // OSC card's help does not depend on it.
    setSettings ({ { "remoteControlHelpUrl", juce::String() } });
    auto& popup = open();
    ASSERT_TRUE (popup.oscHelpButton->isVisible());
    EXPECT_FALSE (popup.httpHelpButton->isVisible()); // no web page to open

    popup.oscHelpButton->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popup.helpWindow != nullptr && popup.helpWindow->isVisible(); }, 5000));
    auto* help = popup.helpWindow.get();
    EXPECT_EQ (help->getPage()->getTopic(), HelpTopic::RemoteControlHelp);
    EXPECT_EQ (help->getName(), juce::translate ("RemoteControlHelp"));
    EXPECT_EQ (help->getBounds().getWidth(), 800);

    // Closing hides the window but does not delete it, so `help` stays valid and can be compared
    // with the window of the second click.
    help->closeButtonPressed();
    EXPECT_FALSE (help->isVisible());
    // open() toggles, so it may run only if the popup was hidden in the meantime.
    if (! popup.isVisible())
        open();
    popup.oscHelpButton->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return help->isVisible(); }, 5000));
    EXPECT_EQ (popup.helpWindow.get(), help);
    help->closeButtonPressed();
}
