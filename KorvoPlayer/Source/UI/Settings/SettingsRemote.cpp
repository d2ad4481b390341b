#include "UI/SettingsPanel.h"
#include "Platform/FileManagerReveal.h"
#include "Remote/RemoteAccess.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/NumericFields.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

// The OSC and HTTP cards: values take effect on Apply; the switches store at once. The address
// rows say where the servers really answer: loopback only until LAN access is on.

namespace settingsremote_detail
{
bool isPlainDecimal (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

std::unique_ptr<juce::Drawable> helpIcon() { return SvgIcons::createHelpIcon (18.0f, Theme::Colours::textSecondary); }

void styleApply (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    b.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::accent);
    b.setColour (juce::TextButton::textColourOnId, Theme::Colours::white);
    b.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
}

// A port that another program holds: said plainly instead of an "applied" summary, since
// nothing answers there.
juce::String portTakenText (int port) { return TRANS ("PortTakenByAnotherProgram").replace ("%1", juce::String (port)); }

// Whether another program holds the port: a bind of our own on every address fails there. A
// server that is merely switched on and not yet applied leaves the port free.
bool portHeldElsewhere (int port, bool tcp)
{
    if (tcp)
    {
        juce::StreamingSocket probe;
        return ! probe.createListener (port);
    }
    juce::DatagramSocket probe (false);
    probe.setEnablePortReuse (false);
    return ! probe.bindToPort (port);
}

// The address row just added (its value and hint are the last two components), named so that
// Apply finds it again; it keeps the address and hint it shows while the server answers.
void nameAddressRow (const SettingsPanel& panel, const juce::String& id, int cardWidth)
{
    const auto& owned = panel.getOwnedComponents();
    auto* value = dynamic_cast<juce::Label*> (owned[owned.size() - 2]);
    auto* hint = dynamic_cast<juce::Label*> (owned.getLast());
    jassert (value != nullptr && hint != nullptr);
    value->setComponentID (id);
    hint->setComponentID (id + "Hint");
    value->getProperties().set ("cardWidth", cardWidth);
    value->getProperties().set ("address", value->getText());
    value->getProperties().set ("hint", hint->getText());
}

// A green address while nothing listens there would be a lie: the row says the server did not
// start and why, in the words Apply uses. An empty title shows the address again.
void showAddressRow (const SettingsPanel& panel, const juce::String& id, const juce::String& notStartedTitle, int port)
{
    juce::Label *value = nullptr, *hint = nullptr;
    for (auto* c : panel.getOwnedComponents())
    {
        if (c->getComponentID() == id)
            value = dynamic_cast<juce::Label*> (c);
        else if (c->getComponentID() == id + "Hint")
            hint = dynamic_cast<juce::Label*> (c);
    }
    if (value == nullptr || hint == nullptr)
        return;
    const auto& props = value->getProperties();
    const int w = props["cardWidth"];
    const auto down = notStartedTitle.isNotEmpty();
    value->setText (down ? notStartedTitle : props["address"].toString(), juce::dontSendNotification);
    // The notification red on the card reads at 3.6:1; lighter, the row reads as the others do.
    value->setColour (juce::Label::textColourId, down ? Theme::Colours::notificationRed.brighter (0.4f) : Theme::Colours::notificationGreen);
    // The words are longer than an address: the value takes the row's right half, the hint the card's width.
    const auto x = down ? juce::jmax (276, w / 2) : w - 164;
    value->setBounds (x, value->getY(), w - 4 - x, value->getHeight());
    hint->setText (down ? portTakenText (port) : props["hint"].toString(), juce::dontSendNotification);
    hint->setBounds (28, hint->getY(), down ? w - 40 : w - 200, hint->getHeight());
}

// Whether a switched-on server answers (an unknown state counts as answering), shown in its
// address row when another program holds its port.
bool showListenState (const SettingsPanel& panel, const juce::String& id, bool enabled, const std::function<bool()>& isListening,
                      const char* notStartedKey, int port, bool tcp)
{
    const auto listening = ! enabled || ! isListening || isListening();
    showAddressRow (panel, id, ! listening && portHeldElsewhere (port, tcp) ? TRANS (notStartedKey) : juce::String(), port);
    return listening;
}

constexpr const char* makerPage = "https://korvoplayer.app/";
} // namespace settingsremote_detail

bool SettingsPanel::isValidPortText (const juce::String& text)
{
    const auto t = text.trim();
    if (! settingsremote_detail::isPlainDecimal (t) || t.length() > 5)
        return false;
    const auto v = t.getIntValue();
    return v >= 1 && v <= 65535;
}

bool SettingsPanel::isValidHostText (const juce::String& text)
{
    const auto t = text.trim();
    if (t == "127.0.0.1" || t == "0.0.0.0")
        return true;
    juce::StringArray parts;
    parts.addTokens (t, ".", {});
    if (parts.size() != 4)
        return false;
    for (const auto& p : parts)
    {
        if (! settingsremote_detail::isPlainDecimal (p) || p.length() > 3)
            return false;
        const auto v = p.getIntValue();
        if (v > 255 || juce::String (v) != p)
            return false;
    }
    return true;
}

void SettingsPanel::openHelp()
{
    if (helpWindow == nullptr)
        helpWindow = std::make_unique<HelpBrowserWindow> (HelpTopic::RemoteControlHelp);
    helpWindow->showCentered();
}

int SettingsPanel::addOscSection (int t, int pageWidth)
{
    using namespace settingsremote_detail;
    const auto w = pageWidth - 32;

    auto help = std::make_unique<juce::DrawableButton> ("Help", juce::DrawableButton::ImageFitted);
    auto icon = helpIcon();
    help->setImages (icon.get());
    help->setBounds (w - 20, t + 10, 28, 28);
    help->onClick = [this] { openHelp(); };
    own (std::make_unique<Card>()).setBounds (16, t, w, 452);
    auto& helpButton = own (std::move (help));

    int r = addCardSectionHeader (t, w, TRANS ("OSC"), [] (float s, juce::Colour c) { return SvgIcons::createOscIcon (s, c, 212); });

    const auto lan = readBool ("oscLanAccess", false);
    const auto address = ! lan ? juce::String ("127.0.0.1")
                               : (callbacks.getOscLocalAddress ? callbacks.getOscLocalAddress() : remote::getLocalIpAddress());
    addIpRowInCard (r, w, TRANS ("ServerIpThisMachine"), address, lan ? TRANS ("ShareIpWithOscClient") : TRANS ("OscLoopbackOnlyHint"));
    nameAddressRow (*this, "oscAddress", w);

    oscEnabledFlag = callbacks.getOscEnabled ? callbacks.getOscEnabled() : readBool ("oscControlEnabled", true);
    addToggleRowInCard (r, w, TRANS ("AllowOSCControl"), TRANS ("EnableOscRemote"), oscEnabledFlag,
                        [this] (bool on)
                        {
                            oscEnabledFlag = on;
                            saveSetting ("oscControlEnabled", on);
                            if (callbacks.setOscEnabled)
                                callbacks.setOscEnabled (on);
                        });

    auto valueTitle = [this, w] (const juce::String& title, const juce::String& subtitle, int y, int subtitleWidth)
    {
        addLabel (TRANS (title), Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f), Theme::Colours::textPrimary, { 28, y + 6, 180, 22 });
        addLabel (TRANS (subtitle), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textSecondary, { 28, y + 28, subtitleWidth, 18 });
    };

    valueTitle ("Protocol", "ProtocolOscComm", r, w - 250);
    auto& combo = own (std::make_unique<juce::ComboBox>());
    combo.setBounds (w - 224, r + 8, 220, 38);
    combo.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::inputBg);
    combo.setColour (juce::ComboBox::textColourId, Theme::Colours::textPrimary);
    combo.setColour (juce::ComboBox::outlineColourId, Theme::Colours::separator);
    combo.setColour (juce::ComboBox::arrowColourId, Theme::Colours::textSecondary);
    combo.addItem ("UDP (Default)", 1);
    combo.addItem ("TCP", 2);
    combo.setSelectedId ((callbacks.getOscProtocol ? callbacks.getOscProtocol() : readInt ("oscProtocol", 0)) + 1, juce::dontSendNotification);
    oscProtocolCombo = &combo;
    r += 58;

    auto valueRow = [&] (const char* title, const char* subtitle, const juce::String& text, bool dots, int maxLength) -> juce::TextEditor*
    {
        valueTitle (title, subtitle, r, w - 220);
        auto& editor = own (std::make_unique<NumericTextEditor> (dots, maxLength));
        editor.setText (text, true);
        editor.setBounds (w - 194, r + 8, 190, 38);
        r += 58;
        return &editor;
    };

    oscReceivePortEditor = valueRow ("ReceiverPort", "PortListenOscCommands",
                                     juce::String (callbacks.getOscReceiverPort ? callbacks.getOscReceiverPort() : readInt ("oscReceiverPort", 9000)),
                                     false, 5);
    oscHostEditor = valueRow ("SenderIP", "TargetIpStatusFeedback",
                              callbacks.getOscSenderHost ? callbacks.getOscSenderHost() : readString ("oscSenderHost", "127.0.0.1"), true, 15);
    oscSendPortEditor = valueRow ("SenderPort", "TargetPortStatusFeedback",
                                  juce::String (callbacks.getOscSenderPort ? callbacks.getOscSenderPort() : readInt ("oscSenderPort", 9001)),
                                  false, 5);

    auto& apply = own (std::make_unique<IconButton> (TRANS ("Apply"),
                                                      [] (float s, juce::Colour c) { return SvgIcons::createApplyIcon (s, c); }, 16.0f));
    styleApply (apply);
    apply.setBounds (w - 104, r + 4, 100, 30);
    apply.onClick = [this] { applyOscSettings(); };
    showListenState (*this, "oscAddress", oscEnabledFlag, callbacks.isOscReceiverListening, "OSCReceiverNotStarted",
                     oscReceivePortEditor->getText().getIntValue(), combo.getSelectedItemIndex() == 1);

    helpButton.toFront (false);
    return t + 452;
}

void SettingsPanel::applyOscSettings()
{
    if (oscReceivePortEditor == nullptr || oscHostEditor == nullptr || oscSendPortEditor == nullptr)
        return;

    const auto receive = oscReceivePortEditor->getText().trim();
    const auto host = oscHostEditor->getText().trim();
    const auto send = oscSendPortEditor->getText().trim();

    auto refuse = [this] (const char* title, const char* message)
    {
        showMessage (TRANS (title), TRANS (message));
    };
    if (! isValidPortText (receive))
        return refuse ("InvalidReceiverPort", "EnterValidPortNumber");
    if (! isValidHostText (host))
        return refuse ("InvalidSenderIP", "EnterValidIpAddress");
    if (! isValidPortText (send))
        return refuse ("InvalidSenderPort", "EnterValidPortNumber");

    const auto receivePort = receive.getIntValue();
    const auto sendPort = send.getIntValue();
    const auto index = oscProtocolCombo != nullptr ? juce::jmax (0, oscProtocolCombo->getSelectedItemIndex()) : 0;

    saveSetting ("oscReceiverPort", receivePort);
    if (callbacks.setOscReceiverPort)
        callbacks.setOscReceiverPort (receivePort);
    saveSetting ("oscSenderHost", host);
    if (callbacks.setOscSenderHost)
        callbacks.setOscSenderHost (host);
    saveSetting ("oscSenderPort", sendPort);
    if (callbacks.setOscSenderPort)
        callbacks.setOscSenderPort (sendPort);
    saveSetting ("oscProtocol", index);
    if (callbacks.setOscProtocol)
        callbacks.setOscProtocol (index);
    if (callbacks.restartOsc)
        callbacks.restartOsc();
    if (! settingsremote_detail::showListenState (*this, "oscAddress", oscEnabledFlag, callbacks.isOscReceiverListening,
                                                  "OSCReceiverNotStarted", receivePort, index == 1))
        return showMessage (TRANS ("OSCReceiverNotStarted"), settingsremote_detail::portTakenText (receivePort));

    // The box's title already says the settings were applied (the heading's own key finds the
    // title's text, the lookup ignores case): the message lists only the values.
    juce::String summary;
    summary << TRANS ("Target: ") << host << ":" << juce::String (sendPort) << "\n"
            << TRANS ("LocalPort") << juce::String (receivePort) << "\n"
            << TRANS ("Protocol: ") << (index == 0 ? "UDP" : "TCP") << "\n"
            << TRANS ("OSC Control: ") << (oscEnabledFlag ? TRANS ("ON") : TRANS ("OFF"));
    showInfo (TRANS ("OSCSettingsApplied"), summary);
}

int SettingsPanel::addHttpSection (int t, int pageWidth)
{
    using namespace settingsremote_detail;
    const auto w = pageWidth - 32;

    auto web = std::make_unique<juce::DrawableButton> ("Help", juce::DrawableButton::ImageFitted);
    auto icon = helpIcon();
    web->setImages (icon.get());
    web->setBounds (w - 20, t + 10, 28, 28);
    web->onClick = [] { FileManagerReveal::openUrl (juce::URL (makerPage)); };
    own (std::make_unique<Card>()).setBounds (16, t, w, 272);
    auto& webButton = own (std::move (web));

    int r = addCardSectionHeader (t, w, TRANS ("HTTPServer"), [] (float s, juce::Colour c) { return SvgIcons::createServerIcon (s, c, 212); });

    const auto lan = readBool ("httpLanAccess", false);
    const auto address = ! lan ? juce::String ("127.0.0.1")
                               : (callbacks.getHttpLocalAddress ? callbacks.getHttpLocalAddress() : remote::getLocalIpAddress());
    addIpRowInCard (r, w, TRANS ("ServerIPAddress"), address, lan ? TRANS ("ShareIpWithRemoteClientToken") : TRANS ("HttpLoopbackOnlyHint"));
    nameAddressRow (*this, "httpAddress", w);

    httpEnabledFlag = callbacks.getHttpEnabled ? callbacks.getHttpEnabled() : readBool ("httpEnabled", true);
    addToggleRowInCard (r, w, TRANS ("EnableHTTPServer"), TRANS ("HttpBrowseControl"), httpEnabledFlag,
                        [this] (bool on)
                        {
                            httpEnabledFlag = on;
                            saveSetting ("httpEnabled", on);
                            if (callbacks.setHttpEnabled)
                                callbacks.setHttpEnabled (on);
                        });

    addLabel (TRANS ("Port"), Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f), Theme::Colours::textPrimary, { 28, r + 6, 180, 22 });
    addLabel (TRANS ("HttpApiPort"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textSecondary, { 28, r + 28, w - 220, 18 });
    auto& editor = own (std::make_unique<NumericTextEditor> (false, 5));
    editor.setText (juce::String (callbacks.getHttpPort ? callbacks.getHttpPort() : readInt ("httpPort", 8080)), true);
    editor.setBounds (w - 194, r + 8, 190, 38);
    httpPortEditor = &editor;

    auto& apply = own (std::make_unique<IconButton> (TRANS ("Apply"),
                                                      [] (float s, juce::Colour c) { return SvgIcons::createApplyIcon (s, c); }, 16.0f));
    styleApply (apply);
    apply.setBounds (w - 104, r + 62, 100, 30);
    apply.onClick = [this] { applyHttpSettings(); };
    showListenState (*this, "httpAddress", httpEnabledFlag, callbacks.isHttpServerListening, "HTTPServerNotStarted",
                     editor.getText().getIntValue(), true);

    webButton.toFront (false);
    return t + 272;
}

void SettingsPanel::applyHttpSettings()
{
    if (httpPortEditor == nullptr)
        return;
    const auto text = httpPortEditor->getText().trim();
    if (! isValidPortText (text))
    {
        showMessage (TRANS ("InvalidPort"), TRANS ("EnterValidPortNumber"));
        return;
    }

    const auto port = text.getIntValue();
    saveSetting ("httpPort", port);
    if (callbacks.setHttpPort)
        callbacks.setHttpPort (port);
    if (callbacks.restartHttpServer)
        callbacks.restartHttpServer();
    if (! settingsremote_detail::showListenState (*this, "httpAddress", httpEnabledFlag, callbacks.isHttpServerListening,
                                                  "HTTPServerNotStarted", port, true))
        return showMessage (TRANS ("HTTPServerNotStarted"), settingsremote_detail::portTakenText (port));

    juce::String summary;
    summary << TRANS ("Port: ") << juce::String (port) << "\n"
            << TRANS ("Server: ") << (httpEnabledFlag ? TRANS ("ON") : TRANS ("OFF"));
    showInfo (TRANS ("HTTPSettingsApplied"), summary);
}
