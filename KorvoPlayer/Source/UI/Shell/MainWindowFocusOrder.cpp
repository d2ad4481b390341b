#include "UI/Shell/MainWindowFocusOrder.h"

namespace
{
// The framework's own order among siblings: an explicit focus order first, then components kept
// on top, then top to bottom and left to right.
bool comesFirst (const juce::Component* a, const juce::Component* b)
{
    const auto key = [] (const juce::Component* c)
    {
        const int order = c->getExplicitFocusOrder();
        return std::make_tuple (order > 0 ? order : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1, c->getY(), c->getX());
    };
    return key (a) < key (b);
}

// Controls in the order a reader meets them: line by line from the top, each line from the
// left. A control joins the line above when its middle lies above that line's lowest edge, so
// that a bar's controls of different heights (a larger play button, a toolbar's field a few
// pixels lower than its buttons) read as one line; the framework's own order, by top edge
// first, read such a bar from whichever control started highest.
void sortInReadingOrder (std::vector<juce::Component*>& controls, juce::Component& root)
{
    struct Placed
    {
        juce::Component* c;
        juce::Rectangle<int> r;
        int line = 0;
    };
    std::vector<Placed> placed;
    for (auto* c : controls)
        placed.push_back ({ c, root.getLocalArea (c, c->getLocalBounds()) });
    std::stable_sort (placed.begin(), placed.end(), [] (const Placed& a, const Placed& b) { return a.r.getY() < b.r.getY(); });
    int line = -1, lineBottom = 0;
    for (auto& p : placed)
    {
        if (line < 0 || p.r.getCentreY() >= lineBottom)
        {
            ++line;
            lineBottom = p.r.getBottom();
        }
        else
        {
            lineBottom = juce::jmax (lineBottom, p.r.getBottom());
        }
        p.line = line;
    }
    std::stable_sort (placed.begin(), placed.end(), [] (const Placed& a, const Placed& b)
    {
        return std::make_tuple (a.line, a.r.getX()) < std::make_tuple (b.line, b.r.getX());
    });
    for (size_t i = 0; i < placed.size(); ++i)
        controls[i] = placed[i].c;
}

// A part that numbers its controls (an explicit focus order on its children) has chosen their
// order itself.
bool ordersItsOwnControls (const juce::Component& part)
{
    const auto& children = part.getChildren();
    return std::any_of (children.begin(), children.end(), [] (const juce::Component* c) { return c->getExplicitFocusOrder() > 0; });
}

// The controls of a part that the keyboard reaches; the part itself only when it holds none.
std::vector<juce::Component*> stopsOf (juce::Component& part, juce::Component& root)
{
    if (! part.isVisible() || ! part.isEnabled())
        return {};
    auto stops = juce::KeyboardFocusTraverser().getAllComponents (&part);
    if (stops.empty() && part.getWantsKeyboardFocus())
        stops.push_back (&part);
    if (! ordersItsOwnControls (part))
        sortInReadingOrder (stops, root);
    return stops;
}

// Scrolls each viewport around the control, innermost first, by the least that shows it (its
// top and left when it is larger than the view).
void bringIntoView (juce::Component& c, juce::Component& root)
{
    for (auto* p = c.getParentComponent(); p != nullptr && p != &root; p = p->getParentComponent())
    {
        auto* viewport = dynamic_cast<juce::Viewport*> (p);
        auto* content = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
        if (content == nullptr || ! content->isParentOf (&c))
            continue;
        const auto area = content->getLocalArea (&c, c.getLocalBounds());
        const auto view = viewport->getViewArea();
        const auto scrolled = [] (int start, int size, int from, int length)
        {
            if (start + size > from + length)
                from = start + size - length;
            return juce::jmin (from, start);
        };
        viewport->setViewPosition (scrolled (area.getX(), area.getWidth(), view.getX(), view.getWidth()),
                                   scrolled (area.getY(), area.getHeight(), view.getY(), view.getHeight()));
    }
}

// A control under a part of the window that takes the clicks over it (the welcome panel over the
// content, a toast) can neither be seen nor reached with the mouse.
bool isCovered (juce::Component& stop, juce::Component& root)
{
    auto* part = &stop;
    while (part->getParentComponent() != &root)
        part = part->getParentComponent();
    const auto area = root.getLocalArea (&stop, stop.getLocalBounds());
    for (int i = root.getIndexOfChildComponent (part) + 1; i < root.getNumChildComponents(); ++i)
    {
        auto* c = root.getChildComponent (i);
        bool clicks = false, childClicks = false;
        c->getInterceptsMouseClicks (clicks, childClicks);
        if (c->isVisible() && clicks && c->getBounds().contains (area))
            return true;
    }
    return false;
}

juce::Component* modalInside (juce::Component& root)
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return modal != nullptr && root.isParentOf (modal) ? modal : nullptr;
}
} // namespace

MainWindowFocusOrder::MainWindowFocusOrder (Parts p) : parts (std::move (p))
{
}

std::vector<juce::Component*> MainWindowFocusOrder::getStops() const
{
    auto& root = parts.root;
    if (auto* modal = modalInside (root))
        return stopsOf (*modal, root);

    std::vector<juce::Component*> order;
    const auto add = [&order, &root] (juce::Component* part)
    {
        if (part == nullptr || ! root.isParentOf (part))
            return;
        for (auto* stop : stopsOf (*part, root))
            if (! isCovered (*stop, root))
                order.push_back (stop);
    };
    const auto named = [this] (juce::Component* c)
    {
        return c == parts.titleBar || c == parts.bottomBar
               || std::find (parts.sidebar.begin(), parts.sidebar.end(), c) != parts.sidebar.end();
    };

    add (parts.titleBar);
    for (auto* part : parts.sidebar)
        add (part);
    // The page on show and what shows over the content: only the current page is visible.
    std::vector<juce::Component*> others;
    for (auto* c : root.getChildren())
        if (! named (c))
            others.push_back (c);
    std::stable_sort (others.begin(), others.end(), comesFirst);
    for (auto* c : others)
        add (c);
    add (parts.bottomBar);
    return order;
}

juce::Component* MainWindowFocusOrder::step (juce::Component* current, bool forwards) const
{
    const auto stops = getStops();
    if (current == nullptr || stops.empty())
        return nullptr;
    // Past either end the framework starts again from the other (getAllComponents).
    if (const auto at = std::find (stops.begin(), stops.end(), current); at != stops.end())
    {
        if (forwards)
            return std::next (at) != stops.end() ? *std::next (at) : nullptr;
        return at != stops.begin() ? *std::prev (at) : nullptr;
    }
    // A focused part around stops (the content itself, the title bar after its field gave the
    // focus back) goes on to its first stop, or back to the one before it.
    const auto inside = std::find_if (stops.begin(), stops.end(), [current] (juce::Component* s) { return current->isParentOf (s); });
    if (inside != stops.end())
        return forwards ? *inside : (inside != stops.begin() ? *std::prev (inside) : nullptr);
    return forwards ? stops.front() : stops.back();
}

// The control Tab goes to comes into view, as in a browser: a page's controls below the fold
// would otherwise take the focus unseen.
juce::Component* MainWindowFocusOrder::getNextComponent (juce::Component* current)
{
    auto* next = step (current, true);
    if (next != nullptr)
        bringIntoView (*next, parts.root);
    return next;
}

juce::Component* MainWindowFocusOrder::getPreviousComponent (juce::Component* current)
{
    auto* previous = step (current, false);
    if (previous != nullptr)
        bringIntoView (*previous, parts.root);
    return previous;
}

juce::Component* MainWindowFocusOrder::getDefaultComponent (juce::Component* parent)
{
    auto& root = parts.root;
    if (parent == nullptr)
        return nullptr;
    // The framework's choice, its first control, where one is wanted: in a modal panel taking the
    // focus, outside the window, and for the window's content when it takes no focus itself.
    const bool inModal = [&]
    {
        auto* modal = modalInside (root);
        return modal != nullptr && (modal == parent || modal->isParentOf (parent));
    }();
    if (inModal || (parent == &root && ! root.getWantsKeyboardFocus()) || ! (parent == &root || root.isParentOf (parent)))
        return juce::KeyboardFocusTraverser().getDefaultComponent (parent);
    return nullptr;
}

std::vector<juce::Component*> MainWindowFocusOrder::getAllComponents (juce::Component* parent)
{
    if (parent != nullptr && (parent == &parts.root || parent->isParentOf (&parts.root)))
        return getStops();
    return juce::KeyboardFocusTraverser().getAllComponents (parent);
}
