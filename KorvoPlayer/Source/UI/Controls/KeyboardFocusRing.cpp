#include "UI/Controls/KeyboardFocusRing.h"
#include "UI/Theme/Theme.h"

namespace focusring
{
bool isNavigationKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    for (const int code : { juce::KeyPress::tabKey, juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::leftKey,
                            juce::KeyPress::rightKey, juce::KeyPress::homeKey, juce::KeyPress::endKey, juce::KeyPress::pageUpKey,
                            juce::KeyPress::pageDownKey })
        if (key.getKeyCode() == code)
            return true;
    return false;
}

int currentRow (juce::Component* c)
{
    if (auto* list = dynamic_cast<juce::ListBox*> (c))
        return list->getLastRowSelected();
    if (auto* rows = dynamic_cast<KeyboardRows*> (c))
        return rows->getKeyboardRow();
    return -1;
}

// A whole window or its content says nothing about where the focus is; a text field shows its
// focus with its caret and outline.
bool wantsRing (juce::Component& c)
{
    auto* parent = c.getParentComponent();
    if (parent == nullptr || dynamic_cast<juce::TextEditor*> (&c) != nullptr)
        return false;
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (parent))
        return window->getContentComponent() != &c;
    return true;
}

// The window's content holds the ring when it holds the control, so that a picture of the
// content shows what the screen shows.
juce::Component* hostFor (juce::Component& c)
{
    auto* top = c.getTopLevelComponent();
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (top))
        if (auto* content = window->getContentComponent(); content != nullptr && content->isParentOf (&c))
            return content;
    return top;
}

// Where the ring goes in the control's own coordinates. Around a control it lies just outside
// it; in a list it lies inside the current row (rows touch one another) or inside the list.
juce::Rectangle<int> ringArea (juce::Component& c)
{
    if (auto* list = dynamic_cast<juce::ListBox*> (&c))
    {
        const auto view = list->getViewport() != nullptr ? list->getViewport()->getBounds() : list->getLocalBounds();
        if (const int row = list->getLastRowSelected(); row >= 0)
            if (const auto r = list->getRowPosition (row, true).getIntersection (view); ! r.isEmpty())
                return r;
        return view;
    }
    if (auto* rows = dynamic_cast<KeyboardRows*> (&c))
        if (const auto r = rows->getKeyboardRowArea(); ! r.isEmpty())
            return r.expanded (KeyboardFocusRing::ringWidth);
    return c.getLocalBounds().expanded (KeyboardFocusRing::ringWidth);
}

// What of the host the control's parents let show: every component clips its children.
juce::Rectangle<int> visibleAreaOfParent (juce::Component& c, juce::Component& host)
{
    auto area = host.getLocalBounds();
    for (auto* p = c.getParentComponent(); p != nullptr && p != &host; p = p->getParentComponent())
        area = area.getIntersection (host.getLocalArea (p, p->getLocalBounds()));
    return area;
}
} // namespace focusring

struct KeyboardFocusRing::Overlay : public juce::Component
{
    Overlay()
    {
        setInterceptsMouseClicks (false, false);
        setWantsKeyboardFocus (false);
        setAlwaysOnTop (true);
    }

    void paint (juce::Graphics& g) override { paintRing (g, getLocalBounds().toFloat(), corner); }

    float corner = 6.0f;
};

struct KeyboardFocusRing::Watcher : public juce::ComponentMovementWatcher
{
    Watcher (juce::Component& c, KeyboardFocusRing& r) : juce::ComponentMovementWatcher (&c), ring (r) {}

    void componentMovedOrResized (bool, bool) override { ring.place(); }
    void componentPeerChanged() override { ring.place(); }
    void componentVisibilityChanged() override { ring.place(); }

    KeyboardFocusRing& ring;
};

KeyboardFocusRing::KeyboardFocusRing()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    listenTo (juce::Component::getCurrentlyFocusedComponent());
}

KeyboardFocusRing::~KeyboardFocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    listenTo (nullptr);
    if (auto* c = mouseSource.get())
        c->removeMouseListener (this);
    hide();
}

juce::Component* KeyboardFocusRing::getRingedComponent() const noexcept
{
    return overlay != nullptr ? ringed.get() : nullptr;
}

juce::Component* KeyboardFocusRing::getRingHost() const noexcept
{
    return overlay != nullptr ? overlay->getParentComponent() : nullptr;
}

juce::Rectangle<int> KeyboardFocusRing::getRingBounds() const
{
    return overlay != nullptr && overlay->isVisible() ? overlay->getBounds() : juce::Rectangle<int>();
}

void KeyboardFocusRing::paintRing (juce::Graphics& g, juce::Rectangle<float> outer, float cornerSize)
{
    // Strokes are centred on their path: each line sits half its width inside the one before.
    g.setColour (Theme::Colours::black);
    g.drawRoundedRectangle (outer.reduced (0.5f), cornerSize, 1.0f);
    g.drawRoundedRectangle (outer.reduced (3.5f), juce::jmax (0.0f, cornerSize - 3.0f), 1.0f);
    g.setColour (Theme::Colours::focusOutline);
    g.drawRoundedRectangle (outer.reduced (2.0f), juce::jmax (0.0f, cornerSize - 1.5f), 2.0f);
}

// Keys reach the focused control first and then, unless it used them, its parents up to the
// window: the focused control hears the arrows a list uses, the window a Tab that arrives
// before the move to a new control was heard of.
void KeyboardFocusRing::listenTo (juce::Component* focused)
{
    std::vector<juce::Component*> wanted;
    if (focused != nullptr)
    {
        wanted.push_back (focused);
        if (auto* top = focused->getTopLevelComponent(); top != focused)
            wanted.push_back (top);
    }
    for (auto& source : keySources)
        if (auto* c = source.get(); c != nullptr && std::find (wanted.begin(), wanted.end(), c) == wanted.end())
            c->removeKeyListener (this);
    keySources.clear();
    for (auto* c : wanted)
    {
        c->addKeyListener (this);
        keySources.emplace_back (c);
    }

    auto* top = focused != nullptr ? focused->getTopLevelComponent() : nullptr;
    if (top != nullptr && top != mouseSource.get())
    {
        if (auto* old = mouseSource.get())
            old->removeMouseListener (this);
        top->addMouseListener (this, true);
        mouseSource = top;
    }
}

void KeyboardFocusRing::globalFocusChanged (juce::Component* focused)
{
    listenTo (focused);
    if (keyPending)
        return; // the key's own check follows
    if (focused != ringed.get())
        hide();
    else
        place();
}

bool KeyboardFocusRing::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (! focusring::isNavigationKey (key) || keyPending)
        return false;
    keyPending = true;
    pendingWasTab = key.getKeyCode() == juce::KeyPress::tabKey;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    focusBeforeKey = focused;
    rowBeforeKey = focusring::currentRow (focused);
    // Runs once the key has done what it does.
    triggerAsyncUpdate();
    return false;
}

void KeyboardFocusRing::handleAsyncUpdate()
{
    keyPending = false;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    listenTo (focused);
    const bool moved = pendingWasTab || focused != focusBeforeKey.get() || focusring::currentRow (focused) != rowBeforeKey;
    if (focused != nullptr && moved && focusring::wantsRing (*focused))
        showOn (*focused);
    else if (focused != ringed.get())
        hide();
    else
        place();
}

void KeyboardFocusRing::mouseDown (const juce::MouseEvent&)
{
    hide();
}

void KeyboardFocusRing::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    if (overlay != nullptr)
        juce::MessageManager::callAsync ([safe = juce::WeakReference<juce::Component> (overlay.get()), this]
                                         {
                                             if (safe != nullptr)
                                                 place();
                                         });
}

// A list refilled or scrolled from code moves its rows without telling anyone.
void KeyboardFocusRing::timerCallback()
{
    place();
}

void KeyboardFocusRing::showOn (juce::Component& c)
{
    if (ringed.get() != &c || watcher == nullptr)
    {
        ringed = &c;
        watcher = std::make_unique<Watcher> (c, *this);
    }
    if (overlay == nullptr)
        overlay = std::make_unique<Overlay>();
    place();
    startTimer (200);
}

void KeyboardFocusRing::hide()
{
    stopTimer();
    watcher.reset();
    ringed = nullptr;
    overlay.reset();
}

void KeyboardFocusRing::place()
{
    auto* c = ringed.get();
    if (overlay == nullptr)
        return;
    if (c == nullptr)
    {
        hide();
        return;
    }
    auto* host = focusring::hostFor (*c);
    if (! c->isShowing() || host == nullptr || host == c)
    {
        overlay->setVisible (false);
        return;
    }
    if (overlay->getParentComponent() != host)
        host->addChildComponent (*overlay);

    const auto area = focusring::ringArea (*c);
    const auto bounds = host->getLocalArea (c, area).getIntersection (focusring::visibleAreaOfParent (*c, *host));
    if (bounds.getWidth() <= 2 * ringWidth || bounds.getHeight() <= 2 * ringWidth)
    {
        overlay->setVisible (false);
        return;
    }
    // List rows are square: a ring inside one keeps close to its corners.
    auto corner = dynamic_cast<juce::ListBox*> (c) != nullptr ? 4.0f : 6.0f + (float) ringWidth;
    if (auto* rows = dynamic_cast<KeyboardRows*> (c); rows != nullptr && rows->getKeyboardRow() >= 0)
        corner = (float) bounds.getHeight() / 2.0f;
    overlay->corner = juce::jmin (corner, (float) bounds.getHeight() / 2.0f);
    overlay->setBounds (bounds);
    overlay->toFront (false);
    overlay->setVisible (true);
}
