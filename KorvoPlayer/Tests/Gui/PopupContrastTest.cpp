// The three small popups read the same whatever lies under their window: the popups are desktop
// windows that are not opaque, so the desktop (black where no compositor runs) shows through any
// pixel of the panel that is not opaque.
#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "Support/Contrast.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/LoudnessPopup.h"
#include "UI/RemoteControlPopup.h"
#include "Utils/AssetsManager.h"

namespace popupcontrast
{
using namespace korvotest;
struct TextBox
{
    juce::String what;
    juce::Rectangle<int> box;
    double minimum;
};

// Every visible label with text under `root`, in `root`'s coordinates; a label's child controls
// (an effect row's switch) are cut off its right end.
void addLabels (juce::Component& root, juce::Component& c, std::vector<TextBox>& out)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible())
            continue;
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().isNotEmpty())
        {
            auto box = label->getLocalBounds();
            for (auto* inner : label->getChildren())
                if (inner->isVisible())
                    box.setRight (std::min (box.getRight(), inner->getX()));
            const double minimum = label->getFont().getHeight() >= 24.0f ? 3.0 : 4.5;
            out.push_back ({ label->getText(), root.getLocalArea (label, box), minimum });
        }
        addLabels (root, *child, out);
    }
}

struct Surface
{
    const char* name;
    std::function<std::unique_ptr<juce::Component>()> build;
    std::function<std::vector<TextBox> (juce::Component&)> texts;
};

std::vector<TextBox> labelsOf (juce::Component& c)
{
    std::vector<TextBox> out;
    addLabels (c, c, out);
    return out;
}

// The engine outlives the popup that listens to it.
struct WithEngine
{
    EngineRig rig;
};
struct EffectsPopup : WithEngine, AudioEffectPopup
{
    EffectsPopup()
    {
        connectToEngine (rig.engine);
        setSize (400, 900);
    }
};
TEST (PopupContrast, PanelAndTextsDoNotDependOnWhatIsUnderTheWindow)
{
    AssetsManager::getInstance().load();
    const Surface surfaces[] = {
        { "loudness",
          [] {
              auto p = std::make_unique<LoudnessPopup>();
              p->refresh ({ true, -14.0, -3.0 });
              p->setSize (360, 232);
              return std::unique_ptr<juce::Component> (std::move (p));
          },
          [] (juce::Component& c)
          {
              auto& p = static_cast<LoudnessPopup&> (c);
              const int w = p.getWidth();
              std::vector<TextBox> out { { "title", { 14, 6, w - 28, 20 }, 4.5 } };
              for (int i = 0; i < (int) p.rows.size(); ++i)
              {
                  const auto& row = p.rows[(size_t) i];
                  const int y = 28 + 26 * i;
                  out.push_back ({ row.label, { 14, y, 126, 22 }, 4.5 });
                  out.push_back ({ row.label + " value", { 140, y, row.detail.isEmpty() ? w - 154 : w - 218, 22 }, 4.5 });
                  // The warning red is the palette's own: on the light panel it stands out at 3:1.
                  if (row.detail.isNotEmpty())
                      out.push_back ({ row.label + " difference", { w - 78, y, 64, 22 }, row.flagged ? 3.0 : 4.5 });
              }
              return out;
          } },
        { "audio effects", [] { return std::unique_ptr<juce::Component> (std::make_unique<EffectsPopup>()); }, labelsOf },
        { "remote control",
          [] {
              auto p = std::make_unique<RemoteControlPopup>();
              p->setRemoteControlEnabled (true);
              p->setOscState (true, 9000);
              p->setHttpState (true, 8080);
              p->setServerIp ("192.0.2.7");
              p->setLanAccess (false, {});
              p->updateVisibility();
              return std::unique_ptr<juce::Component> (std::move (p));
          },
          labelsOf },
    };

    for (auto& s : surfaces)
    {
        SCOPED_TRACE (s.name);
        auto popup = s.build();
        ASSERT_GT (popup->getHeight(), 0);
        const auto texts = s.texts (*popup);
        ASSERT_GE (texts.size(), 4u);
        const auto shot = popup->createComponentSnapshot (popup->getLocalBounds(), true, 1.0f);

        const auto onBlack = flattenedOver (shot, juce::Colours::black);
        const auto onWhite = flattenedOver (shot, juce::Colours::white);
        // A point of bare panel away from the rounded corners.
        const juce::Point<int> panel (popup->getWidth() / 2, 3);
        EXPECT_EQ (onBlack.getPixelAt (panel.x, panel.y).getARGB(), onWhite.getPixelAt (panel.x, panel.y).getARGB());
        EXPECT_GT (relativeLuminance (onBlack.getPixelAt (panel.x, panel.y)), 0.85) << "a light panel";

        double worst = 21.0;
        for (auto& t : texts)
            for (auto* image : { &onBlack, &onWhite })
            {
                const double ratio = textContrastIn (*image, t.box);
                worst = std::min (worst, ratio);
                EXPECT_GE (ratio, t.minimum) << t.what << (image == &onBlack ? " over black" : " over white");
            }
        std::printf ("[contrast] %s popup: worst text %.2f:1\n", s.name, worst);
    }
}
} // namespace popupcontrast
