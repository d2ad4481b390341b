#pragma once

#include "KorvoPch.h"
#include "UI/Controls/NumericFields.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/PopupPresentation.h"

class HelpBrowserWindow;

// The title bar's switchboard for the two remote interfaces: a master switch, one card each
// for OSC and the HTTP server (switch, port, Apply), the machine's address, the LAN access
// state with its token, and a QR code of the web remote while the HTTP server is on. It writes
// no settings: its owner's callbacks do. Message thread only.
class RemoteControlPopup : public juce::Component
{
public:
    RemoteControlPopup();
    ~RemoteControlPopup() override;

    std::function<void (bool)> onRemoteControlToggled, onOscToggled, onHttpToggled;
    // The LAN access switch flipped (new state): other machines may connect, or not.
    std::function<void (bool)> onLanAccessToggled;
    std::function<void (bool, int)> onOscApply, onHttpApply;
    std::function<void()> onClose;

    class ApplyButton : public juce::Button
    {
    public:
        ApplyButton() : juce::Button ("Apply") {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    void updateVisibility();
    void regenerateWebRemoteQr();
    void addSectionLabel (juce::Label& label, const juce::String& text);
    void setRemoteControlEnabled (bool on);
    void setOscState (bool enabled, int port);
    void setHttpState (bool enabled, int port);
    void setServerIp (const juce::String& ip);
    // Whether other machines may connect, and the token they must present when they may.
    void setLanAccess (bool on, const juce::String& token);
    // Whether each switched-on server listens: one that did not start says so in red.
    void setServersListening (bool oscListening, bool httpListening);
    // Shows the popup under the title bar, at placeUnder.
    void showPopup (juce::Component& parent, juce::Rectangle<int> anchorOnScreen, int titleBarBottomOnScreen);
    // Its top-left corner on the screen: x = anchor centre - 180, y = title bar bottom + 2.
    static juce::Point<int> placeUnder (juce::Rectangle<int> anchorOnScreen, int titleBarBottomOnScreen)
    {
        return { anchorOnScreen.getX() + anchorOnScreen.getWidth() / 2 - 180, titleBarBottomOnScreen + 2 };
    }
    void close();

    // The web remote's address the QR code holds, the token in its fragment (empty without one).
    juce::String getWebRemoteAddress() const { return qrReady ? webRemoteAddress : juce::String(); }
    // Address of the help web page the HTTP card's help button opens; that button hides while it
    // is empty. The OSC card's help button opens the player's own reference, kept in helpWindow.
    juce::String helpUrl;
    std::unique_ptr<HelpBrowserWindow> helpWindow;

    void paint (juce::Graphics&) override;
    void resized() override;

    ToggleSwitch masterToggle;
    juce::Label titleLabel;
    juce::Label oscSectionLabel;
    std::unique_ptr<juce::Drawable> oscIcon;
    std::unique_ptr<juce::DrawableButton> oscHelpButton;
    ToggleSwitch oscToggle;
    juce::Label oscEnableLabel, oscPortLabel;
    PortEditor oscPortEditor;
    ApplyButton oscApplyButton;
    juce::Label httpSectionLabel;
    std::unique_ptr<juce::Drawable> httpIcon;
    std::unique_ptr<juce::DrawableButton> httpHelpButton;
    ToggleSwitch httpToggle;
    juce::Label httpEnableLabel, httpPortLabel;
    PortEditor httpPortEditor;
    ApplyButton httpApplyButton;
    juce::Rectangle<float> oscCardBounds, httpCardBounds, oscIconBounds, httpIconBounds, qrCardBounds;
    juce::Label serverIpLabel, serverStateLabel, lanAccessLabel, scanHintLabel;
    ToggleSwitch lanToggle;
    juce::ImageComponent qrView;
    juce::Label linkLabel, firewallHintLabel;
    juce::String serverIp;
    int webPort = 8080;
    bool qrReady = false;
    bool oscNotStarted = false, httpNotStarted = false;
    // Another machine reaches the server only with LAN access on: no code to scan without it.
    bool lanAccessOn = false;
    juce::String lanToken, webRemoteAddress;
    int lanLineHeight = 28;
    // The QR code's widest edge (the card's inside), and what the link's further lines add.
    static constexpr int qrInnerWidth = 236, linkExtraHeight = 26;
    // The content's width (280 less two 14-pixel margins) less the switch and its gap.
    static constexpr int lanTextWidth = 280 - 28 - 56;
    std::unique_ptr<popup::Overlay> overlay;

private:
    void flip (ToggleSwitch& toggle, bool on);
    void switchFlipped (ToggleSwitch& toggle, const char* titleKey, std::function<void (bool)>& onToggled,
                        std::function<void (bool, int)>& onApply, PortEditor& editor);
    static int portOf (const PortEditor& editor);
    // Height of the LAN text beside its switch, in lines of `font` at lanTextWidth.
    static int lanTextHeight (const juce::String& text, const juce::Font& font);
    static void notify (const char* titleKey, bool on);
    bool qrShown() const;
    int serverStateHeight() const { return 18 * juce::jmax (1, juce::StringArray::fromLines (serverStateLabel.getText()).size()); }

    JUCE_DECLARE_NON_COPYABLE (RemoteControlPopup)
};
