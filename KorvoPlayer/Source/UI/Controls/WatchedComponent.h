#pragma once

#include "KorvoPch.h"

// Moves `listener` from the component `watched` points at to `next` (nullptr: to none), and keeps
// `next` there; nothing happens while it is the same one.
inline void watchComponent (juce::Component::SafePointer<juce::Component>& watched, juce::Component* next,
                            juce::ComponentListener& listener)
{
    if (watched.getComponent() == next)
        return;
    if (auto* old = watched.getComponent())
        old->removeComponentListener (&listener);
    watched = next;
    if (next != nullptr)
        next->addComponentListener (&listener);
}
