/*
 * Presents the switches, port fields and QR code of the remote interfaces and passes what the user
 * does on to callbacks. State changes come from a flipped switch or from setters such as
 * setHttpState and setLanAccess; these lead to updateVisibility, which derives the children's
 * visibility from the switches and stored fields, sums up the height and lays out again. resized
 * reads those visibility flags, and paint draws behind the rectangles resized leaves.
 * regenerateWebRemoteQr rebuilds the code from port, address and token and ends in
 * updateVisibility too. The height summed there and the strips cut in resized describe one layout
 * and have to change together.
 */
#include "UI/RemoteControlPopup.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/QrCode.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

#include <cstdlib>

namespace
{
std::unique_ptr<juce::DrawableButton> makeHelpButton (const char* name)
{
    auto button = std::make_unique<juce::DrawableButton> (name, juce::DrawableButton::ImageOnButtonBackground);
    auto icon = SvgIcons::createHelpIcon (18.0f, Theme::Colours::dialogTextSecondary);
    // setImages makes its own copies of the drawables, so the icon may be destroyed when this
    // function returns.
    button->setImages (icon.get());
    return button;
}

void setLabel (juce::Label& label, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Justification j)
{
    // No notification: these texts are set by code, and label listeners are there for edits.
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (j);
}
} // namespace

// Builds the children first and derives their visibility last. Both help buttons have to exist by
// then, because updateVisibility dereferences them even while the master switch is off.
RemoteControlPopup::RemoteControlPopup()
{
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setVisible (false);

    for (auto* toggle : { &masterToggle, &oscToggle, &httpToggle, &lanToggle })
    {
        toggle->onColour = Theme::Colours::accent;
        toggle->offColour = Theme::Colours::dialogInputBorder;
        toggle->setOn (false);
        addAndMakeVisible (*toggle);
    }
    // The master switch carries both servers' switches with it. Both are flipped before
    // updateVisibility, so the height is computed once for the final state, and the owner gets a
    // single onRemoteControlToggled call from here.
    masterToggle.onToggle = [this] (bool on)
    {
        flip (oscToggle, on);
        flip (httpToggle, on);
        updateVisibility();
        if (onRemoteControlToggled)
            onRemoteControlToggled (on);
        notify ("RemoteControl", on);
    };
    // The callbacks are handed over by reference at the time of the flip, so functions the owner
    // assigns after construction are the ones called. The lambda ignores its argument because
    // switchFlipped reads the switch itself.
    oscToggle.onToggle = [this] (bool) { switchFlipped (oscToggle, "OSCControl", onOscToggled, onOscApply, oscPortEditor); };
    httpToggle.onToggle = [this] (bool) { switchFlipped (httpToggle, "HTTPServer", onHttpToggled, onHttpApply, httpPortEditor); };
    lanToggle.onToggle = [this] (bool on)
    {
        if (onLanAccessToggled)
            onLanAccessToggled (on);
    };

    setLabel (titleLabel, juce::translate ("RemoteControl"), Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f),
              Theme::Colours::dialogTextPrimary, juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    auto body = [] (float h) { return Theme::Fonts::getBodyFont (h); };
    // The two cards are built alike: heading, icon, help button, switch text, port, Apply.
    auto buildCard = [&] (juce::Label& heading, const char* headingKey, std::unique_ptr<juce::Drawable> icon, std::unique_ptr<juce::Drawable>& iconOut,
                          std::unique_ptr<juce::DrawableButton>& help, const char* helpName, juce::Label& enableLabel, const char* enableKey,
                          juce::Label& portLabel, PortEditor& editor, const char* port, ApplyButton& apply)
    {
        addSectionLabel (heading, juce::translate (headingKey));
        iconOut = std::move (icon);
        help = makeHelpButton (helpName);
        setLabel (enableLabel, juce::translate (enableKey), body (14.0f), Theme::Colours::dialogTextPrimary, juce::Justification::centredLeft);
        setLabel (portLabel, juce::translate ("Port"), body (12.0f), Theme::Colours::dialogTextSecondary, juce::Justification::centredLeft);
        // A starting value for the field; setOscState or setHttpState replaces it with the port in
        // use.
        editor.setPortText (port);
        apply.setButtonText (juce::translate ("Apply"));
    };
    buildCard (oscSectionLabel, "OSC", SvgIcons::createOscIcon (16.0f, Theme::Colours::dialogTextSecondary), oscIcon, oscHelpButton, "OSC Help",
               oscEnableLabel, "AllowOSCControl", oscPortLabel, oscPortEditor, "9000", oscApplyButton);
    buildCard (httpSectionLabel, "HTTPServer", SvgIcons::createServerIcon (16.0f, Theme::Colours::dialogTextSecondary), httpIcon, httpHelpButton,
               "HTTP Help", httpEnableLabel, "EnableHTTPServer", httpPortLabel, httpPortEditor, "8080", httpApplyButton);

    // Apply sends the switch's current state along with the port, so a changed port can be applied
    // without flipping the switch.
    oscApplyButton.onClick = [this] { if (onOscApply) onOscApply (oscToggle.isOn(), portOf (oscPortEditor)); };
    httpApplyButton.onClick = [this] { if (onHttpApply) onHttpApply (httpToggle.isOn(), portOf (httpPortEditor)); };
    oscHelpButton->onClick = [this]
    {
        // Made on the first click and kept, so later clicks show the same window again.
        if (helpWindow == nullptr)
            helpWindow = std::make_unique<HelpBrowserWindow> (HelpTopic::RemoteControlHelp);
        helpWindow->showCentered();
    };
    // The address is read at click time, so the owner may set helpUrl after construction.
    httpHelpButton->onClick = [this] { if (helpUrl.isNotEmpty()) FileManagerReveal::openUrl (juce::URL (helpUrl)); };

    setLabel (serverIpLabel, {}, body (12.0f), Theme::Colours::dialogTextSecondary, juce::Justification::centredLeft);
    setLabel (lanAccessLabel, {}, body (12.0f), Theme::Colours::dialogTextSecondary, juce::Justification::centredLeft);
    setLabel (serverStateLabel, {}, body (12.0f), Theme::Colours::stopRedDark, juce::Justification::centredLeft);
    setLabel (scanHintLabel, {}, body (12.0f), Theme::Colours::dialogTextSecondary, juce::Justification::centred);
    setLabel (firewallHintLabel, {}, body (12.0f), Theme::Colours::dialogTextSecondary, juce::Justification::centred);
    setLabel (linkLabel, {}, Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 10.5f), Theme::Colours::dialogTextPrimary, juce::Justification::centred);
    qrView.setImagePlacement (juce::RectanglePlacement::centred);

    // Added without being made visible: whether they show depends on the switches and on data that
    // arrives later, and updateVisibility decides that.
    for (juce::Component* c : std::initializer_list<juce::Component*> { oscHelpButton.get(), &oscEnableLabel, &oscPortLabel, &oscPortEditor,
                                                                        &oscApplyButton, httpHelpButton.get(), &httpEnableLabel, &httpPortLabel,
                                                                        &httpPortEditor, &httpApplyButton, &serverIpLabel, &serverStateLabel, &lanAccessLabel,
                                                                        &scanHintLabel, &qrView, &linkLabel, &firewallHintLabel })
        addChildComponent (c);
    updateVisibility();
}

// Defined here because the header only forward-declares HelpBrowserWindow, and destroying the
// unique_ptr to it needs the complete type. An overlay still inside the component it covers is
// taken out first.
RemoteControlPopup::~RemoteControlPopup()
{
    if (overlay != nullptr && overlay->getParentComponent() != nullptr)
        overlay->getParentComponent()->removeChildComponent (overlay.get());
}

void RemoteControlPopup::addSectionLabel (juce::Label& label, const juce::String& text)
{
    setLabel (label, text, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f), Theme::Colours::dialogTextPrimary,
              juce::Justification::centredLeft);
    addAndMakeVisible (label);
}

void RemoteControlPopup::flip (ToggleSwitch& toggle, bool on)
{
    toggle.setOn (on); // animates only when the state changes
}

int RemoteControlPopup::portOf (const PortEditor& editor)
{
    // atoi reads leading digits and stops at the first other character: "8080" gives 8080, and
    // empty text gives 0, which goes to the callbacks as it is.
    return std::atoi (editor.getText().toRawUTF8());
}

void RemoteControlPopup::notify (const char* titleKey, bool on)
{
    NotificationManager::getInstance().showSystemNotification (juce::translate (titleKey), juce::translate (on ? "Enabled" : "Disabled"),
                                                               NotificationToast::Style::Info, nullptr, {}, {}, {});
}

// Shared path for a user's flip of the OSC or HTTP switch. The layout changes first, then the
// owner hears the new state, then the apply callback gets that state with the port now in the
// field, so a flip takes effect without pressing Apply.
void RemoteControlPopup::switchFlipped (ToggleSwitch& toggle, const char* titleKey, std::function<void (bool)>& onToggled,
                                        std::function<void (bool, int)>& onApply, PortEditor& editor)
{
    // Read once, before the callbacks run: they may call setters that move the switch again, and
    // all the steps below should speak of the same flip.
    const bool on = toggle.isOn();
    updateVisibility();
    if (onToggled)
        onToggled (on);
    if (onApply)
        onApply (on, portOf (editor));
    notify (titleKey, on);
}

void RemoteControlPopup::setRemoteControlEnabled (bool on)
{
    flip (masterToggle, on);
}

// Brings the popup in line with the owner's state: it sets the switch, layout and port text itself
// and calls none of the owner's callbacks directly.
void RemoteControlPopup::setOscState (bool enabled, int port)
{
    flip (oscToggle, enabled);
    updateVisibility();
    oscPortEditor.setPortText (juce::String (port));
}

void RemoteControlPopup::setHttpState (bool enabled, int port)
{
    flip (httpToggle, enabled);
    updateVisibility();
    httpPortEditor.setPortText (juce::String (port));
    // Stored before the code is rebuilt, since regenerateWebRemoteQr takes the port from webPort
    // and not from the field. A port that is typed but not yet reported through setHttpState
    // therefore does not reach the QR code.
    webPort = port;
    regenerateWebRemoteQr();
}

void RemoteControlPopup::setServerIp (const juce::String& ip)
{
    serverIpLabel.setText (juce::translate ("ServerIP") + ": " + ip, juce::dontSendNotification);
    serverIpLabel.setVisible (true);
    // Has to be set before the rebuild, which puts it into the address and, through
    // updateVisibility, decides whether the address line shows at all.
    serverIp = ip;
    regenerateWebRemoteQr();
}

void RemoteControlPopup::setLanAccess (bool on, const juce::String& token)
{
    // The whole token on a line of its own: it is typed into the other machine's client.
    const auto text = on ? juce::translate ("LanToken") + ":\n" + token : juce::translate ("LanAccessOff");
    const auto font = Theme::Fonts::getBodyFont (on ? 10.5f : 12.0f);
    lanAccessLabel.setText (text, juce::dontSendNotification);
    lanAccessLabel.setFont (font);
    // Measured with the same text and font the label got above; updateVisibility and resized both
    // use the stored height, so it has to be current before either runs.
    lanLineHeight = lanTextHeight (text, font);
    flip (lanToggle, on);
    lanAccessLabel.setTooltip (on ? token : juce::String());
    lanAccessOn = on;
    // The token is dropped when access goes off, so no later rebuild can put an old one into a QR
    // code.
    lanToken = on ? token : juce::String();
    regenerateWebRemoteQr();
    updateVisibility();
}

void RemoteControlPopup::setServersListening (bool oscListening, bool httpListening)
{
    // Kept as negatives and combined with the switches in updateVisibility: a server that is
    // switched off may be reported as not listening without any message appearing.
    oscNotStarted = ! oscListening;
    httpNotStarted = ! httpListening;
    updateVisibility();
}

int RemoteControlPopup::lanTextHeight (const juce::String& text, const juce::Font& font)
{
    // Beside the switch the text wraps, the token within a line too, as the label lays it out
    // inside its border (5 pixels left and right, 1 above and below).
    juce::GlyphArrangement lines;
    lines.addJustifiedText (font, text, 0.0f, 0.0f, (float) (lanTextWidth - 10), juce::Justification::left);
    // The laid-out height divided by the font height gives the line count; jmax keeps it at one
    // for text that yields no glyphs.
    const auto lineCount = juce::jmax (1, juce::roundToInt (lines.getBoundingBox (0, -1, true).getHeight() / font.getHeight()));
    // 28 is the height of the strip the switch is centred in. With a font height of 10.5, one line
    // needs 11 + 4 = 15 and becomes 28, while three lines need 32 + 4 = 36.
    return juce::jmax (28, (int) std::ceil ((float) lineCount * font.getHeight()) + 4);
}

// Rebuilds the code and its address from serverIp, webPort, lanAccessOn and lanToken, and drops
// both if one of these is unusable. It does not look at the switches: qrShown does, so turning the
// HTTP switch off and on brings the finished code back without a rebuild.
void RemoteControlPopup::regenerateWebRemoteQr()
{
    auto clear = [this]
    {
        if (qrView.getImage().isValid())
        {
            qrView.setImage ({});
            qrView.repaint();
        }
    };
    // Without LAN access the server answers this machine only, and without the token a phone
    // gets the page but no player: no code until both are there.
    if (! lanAccessOn || lanToken.isEmpty() || serverIp.isEmpty() || serverIp == "127.0.0.1")
    {
        qrReady = false;
        webRemoteAddress = {};
        clear();
        updateVisibility();
        return;
    }
    // A port of 0 or below cannot be addressed, so it is treated like missing data: no image and
    // no address.
    qrReady = webPort > 0;
    if (! qrReady)
    {
        webRemoteAddress = {};
        clear();
        updateVisibility();
        return;
    }

    // The token rides in the fragment: a browser never sends that part to the server, so it
    // reaches no request line or log; the page keeps it and sends it as a header.
    const auto base = "http://" + serverIp + ":" + juce::String (webPort) + "/";
    const auto address = base + "#token=" + lanToken;
    QRCodeGenerator::Options options;
    options.errorCorrection = 1;
    options.moduleSize = 1;
    options.margin = 4;
    // Modules as large as fit the card's inside (the popup's width less its margins).
    const auto measured = QRCodeGenerator::generateImage (address, options);
    // Integer division rounds down to whole pixels: a measured width of 61 gives 236 / 61 = 3
    // pixels per module. A width above 236 would give 0 and is raised to 1, and short codes stop
    // at 6.
    options.moduleSize = measured.isValid() ? juce::jlimit (1, 6, qrInnerWidth / measured.getWidth()) : 6;
    auto image = QRCodeGenerator::generateImage (address, options);
    if (image.isValid())
        qrView.setImage (image);
    else
        clear();
    // qrReady stays true even if no image could be made, so the address is emptied here to keep
    // getWebRemoteAddress from returning one that no code shows.
    webRemoteAddress = image.isValid() ? address : juce::String();
    scanHintLabel.setText (juce::translate ("ScanQrWebRemote"), juce::dontSendNotification);
    // The address on a line of its own, then the token (it wraps once more at this width).
    linkLabel.setText (base + "#token=\n" + lanToken, juce::dontSendNotification);
    firewallHintLabel.setText (juce::translate ("QrFirewallHint"), juce::dontSendNotification);
    updateVisibility();
}

bool RemoteControlPopup::qrShown() const
{
    // The image itself is tested as well as qrReady, because generating it can fail after qrReady
    // was set.
    return masterToggle.isOn() && httpToggle.isOn() && qrReady && qrView.getImage().isValid();
}

// The one place that decides what shows and how tall the popup is. It depends only on the
// switches, stored fields and label texts, so it can be called after any change and as often as
// needed.
void RemoteControlPopup::updateVisibility()
{
    const bool m = masterToggle.isOn(), o = oscToggle.isOn(), h = httpToggle.isOn();
    for (juce::Component* c : std::initializer_list<juce::Component*> { &oscSectionLabel, oscHelpButton.get(), &oscToggle, &httpSectionLabel,
                                                                        httpHelpButton.get(), &httpToggle })
        c->setVisible (m);
    // Has to follow the loop above, which shows this button with the master switch alone.
    httpHelpButton->setVisible (m && helpUrl.isNotEmpty());
    serverIpLabel.setVisible (m && serverIp.isNotEmpty());
    for (juce::Component* c : std::initializer_list<juce::Component*> { &oscEnableLabel, &oscPortLabel, &oscPortEditor, &oscApplyButton })
        c->setVisible (m && o);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &httpEnableLabel, &httpPortLabel, &httpPortEditor, &httpApplyButton })
        c->setVisible (m && h);
    juce::StringArray down;
    if (o && oscNotStarted)
        down.add (juce::translate ("OSCReceiverNotStarted"));
    if (h && httpNotStarted)
        down.add (juce::translate ("HTTPServerNotStarted"));
    // Set before the height is summed, because serverStateHeight counts the lines of this text:
    // two servers down make 2 x 18 = 36 pixels.
    serverStateLabel.setText (down.joinIntoString ("\n"), juce::dontSendNotification);
    serverStateLabel.setVisible (m && ! down.isEmpty());
    lanAccessLabel.setVisible (m && h && lanAccessLabel.getText().isNotEmpty());
    // isVisible reports the component's own flag, not whether it is on screen, so this and the
    // tests below also work while the popup is closed.
    lanToggle.setVisible (lanAccessLabel.isVisible());
    const bool qr = qrShown();
    for (juce::Component* c : std::initializer_list<juce::Component*> { &scanHintLabel, &qrView, &linkLabel, &firewallHintLabel })
        c->setVisible (qr);
    masterToggle.setVisible (true);
    titleLabel.setVisible (true);

    // Master switch off: 12 above the header, 32 for it and 12 below.
    int height = 56;
    // 166 and 90 are the OSC card with the gap of 10 above it, 156 and 80 the HTTP card alone. 54
    // is header 32, second gap 10 and bottom margin 12; the address line adds 10 + 18 = 28 to make
    // 82. With both cards closed and the address shown the height is 12 + 90 + 80 + 82 = 264. The
    // 88 for the QR part is its fixed rows and gaps.
    if (m)
        height = 12 + (o ? 166 : 90) + (h ? 156 : 80) + (serverIpLabel.isVisible() ? 82 : 54)
                 + (serverStateLabel.isVisible() ? 4 + serverStateHeight() : 0) + (lanAccessLabel.isVisible() ? 4 + lanLineHeight : 0)
                 + (qr ? qrView.getImage().getHeight() + 88 + linkExtraHeight : 0);
    setSize (280, height);
    // setSize calls resized only when the size changes, yet the same height can mean another
    // layout: OSC open with HTTP closed is 166 + 80 = 246, and the reverse is 90 + 156 = 246.
    resized();
    repaint();
}

// Cuts strips off the top of one shrinking area, so the order of the statements is the order on
// screen, and a skipped part moves the later ones up.
void RemoteControlPopup::resized()
{
    auto area = juce::Rectangle<int> (14, 12, juce::jmax (0, getWidth() - 28), juce::jmax (0, getHeight() - 12));
    auto header = area.removeFromTop (32);
    masterToggle.setBounds (header.removeFromLeft (48).withSizeKeepingCentre (48, 24));
    header.removeFromLeft (10);
    titleLabel.setBounds (header);

    // Emptied first because paint skips empty rectangles: a part not laid out in this pass leaves
    // no frame or icon behind.
    oscCardBounds = httpCardBounds = oscIconBounds = httpIconBounds = qrCardBounds = {};
    if (! masterToggle.isOn())
        return;

    auto card = [&area] (bool enabled, juce::Rectangle<float>& cardBounds, juce::Rectangle<float>& iconBounds, juce::Label& heading,
                         juce::DrawableButton& help, ToggleSwitch& toggle, juce::Label& enableLabel, juce::Label& portLabel,
                         PortEditor& editor, ApplyButton& apply)
    {
        // The 12-pixel inset leaves 132 of 156: heading 22, gap 6, switch 28, gap 6, port 30, gap
        // 10, button 30. A closed card's 80 leaves 56, just enough for the heading, a gap and the
        // switch.
        auto c = area.removeFromTop (enabled ? 156 : 80);
        cardBounds = c.toFloat();
        auto inner = c.reduced (12);
        auto row = inner.removeFromTop (22);
        iconBounds = row.withWidth (18).withSizeKeepingCentre (16, 16).toFloat();
        auto helpBounds = row.removeFromRight (20).withSizeKeepingCentre (20, 20);
        help.setBounds (helpBounds);
        row.removeFromLeft (18 + 6);
        heading.setBounds (row.withTrimmedRight (2));
        inner.removeFromTop (6);
        auto switchRow = inner.removeFromTop (28);
        toggle.setBounds (switchRow.removeFromLeft (48).withSizeKeepingCentre (48, 24));
        switchRow.removeFromLeft (8);
        enableLabel.setBounds (switchRow);
        // The port row and button keep their old bounds here; they are hidden while the switch is
        // off.
        if (! enabled)
            return;
        inner.removeFromTop (6);
        auto portRow = inner.removeFromTop (30);
        portLabel.setBounds (portRow.removeFromLeft (40));
        portRow.removeFromLeft (6);
        editor.setBounds (portRow);
        inner.removeFromTop (10);
        apply.setBounds (inner.removeFromTop (30));
    };

    area.removeFromTop (10);
    card (oscToggle.isOn(), oscCardBounds, oscIconBounds, oscSectionLabel, *oscHelpButton, oscToggle, oscEnableLabel, oscPortLabel,
          oscPortEditor, oscApplyButton);
    area.removeFromTop (10);
    card (httpToggle.isOn(), httpCardBounds, httpIconBounds, httpSectionLabel, *httpHelpButton, httpToggle, httpEnableLabel,
          httpPortLabel, httpPortEditor, httpApplyButton);

    if (serverIpLabel.isVisible())
    {
        area.removeFromTop (10);
        serverIpLabel.setBounds (area.removeFromTop (18));
    }
    if (serverStateLabel.isVisible())
    {
        area.removeFromTop (4);
        serverStateLabel.setBounds (area.removeFromTop (serverStateHeight()));
    }
    if (lanAccessLabel.isVisible())
    {
        area.removeFromTop (4);
        auto row = area.removeFromTop (lanLineHeight);
        // The switch stays within the top 28 pixels however tall the wrapped token makes the row.
        // Its 48 pixels and the gap of 8 are the 56 that lanTextWidth leaves out.
        lanToggle.setBounds (row.removeFromLeft (48).removeFromTop (28).withSizeKeepingCentre (48, 24));
        row.removeFromLeft (8);
        lanAccessLabel.setBounds (row);
    }
    if (qrView.isVisible() && qrView.getImage().isValid())
    {
        const auto& image = qrView.getImage();
        area.removeFromTop (6);
        scanHintLabel.setBounds (area.removeFromTop (16));
        area.removeFromTop (6);
        // The 16 extra pixels are the inset of 8 around the image, which makes the card's inside
        // 252 - 16 = 236 wide, the value of qrInnerWidth.
        auto qrCard = area.removeFromTop (image.getHeight() + 16);
        qrCardBounds = qrCard.toFloat();
        auto inner = qrCard.reduced (8, 8);
        qrView.setBounds (inner.withSizeKeepingCentre (juce::jmin (image.getWidth(), inner.getWidth()), image.getHeight()));
        area.removeFromTop (8);
        linkLabel.setBounds (area.removeFromTop (18 + linkExtraHeight));
        area.removeFromTop (2);
        firewallHintLabel.setBounds (area.removeFromTop (16));
    }
}

void RemoteControlPopup::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    popup::paintPanel (g, bounds, 12.0f);
    if (! masterToggle.isOn())
        return;

    // Halfway between the header's end at 12 + 32 = 44 and the first card at 54.
    g.drawLine (14.0f, 49.0f, (float) getWidth() - 14.0f, 49.0f, 1.0f);
    for (auto* c : { &oscCardBounds, &httpCardBounds })
    {
        if (c->isEmpty())
            continue;
        g.setColour (Theme::Colours::dialogRowBg);
        g.fillRoundedRectangle (*c, 10.0f);
        g.setColour (Theme::Colours::dialogBorder);
        // Drawn half a pixel inside, so that the one-pixel stroke falls within the card and is not
        // blurred over its edge.
        g.drawRoundedRectangle (c->reduced (0.5f), 10.0f, 1.0f);
    }
    if (oscIcon != nullptr && ! oscIconBounds.isEmpty())
        oscIcon->drawWithin (g, oscIconBounds, juce::RectanglePlacement::centred, 1.0f);
    if (httpIcon != nullptr && ! httpIconBounds.isEmpty())
        httpIcon->drawWithin (g, httpIconBounds, juce::RectanglePlacement::centred, 1.0f);
    // The code gets a white ground of its own, which keeps the contrast a scanner needs whatever
    // the theme's panel colour is.
    if (! qrCardBounds.isEmpty())
    {
        g.setColour (Theme::Colours::white);
        g.fillRoundedRectangle (qrCardBounds, 10.0f);
        g.setColour (Theme::Colours::dialogBorder);
        g.drawRoundedRectangle (qrCardBounds.reduced (0.5f), 10.0f, 1.0f);
    }
}

void RemoteControlPopup::ApplyButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Pressed is tested first, since a pressed button is normally under the mouse as well.
    auto colour = down ? Theme::Colours::accent.darker (0.12f) : highlighted ? Theme::Colours::accentHover : Theme::Colours::accent;
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (Theme::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

void RemoteControlPopup::showPopup (juce::Component& parent, juce::Rectangle<int> anchor, int titleBarBottom)
{
    // The overlay has to be in place before the popup goes up, as the next call dereferences it.
    popup::coverParent (overlay, parent, [this] { close(); });
    // The height is the one updateVisibility set last, so state given to the setters before
    // opening already counts.
    popup::putOnDesktop (*this, juce::Rectangle<int> (280, getHeight()).withPosition (placeUnder (anchor, titleBarBottom)), *overlay);
}

void RemoteControlPopup::close()
{
    popup::takeDown (*this, overlay.get());
    // Told last, when the popup has been taken down, so the owner's handler finds it closed.
    if (onClose)
        onClose();
}
