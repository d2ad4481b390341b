/*
 * Caches icon drawables and keeps a process-wide list of living caches, so that one call empties
 * them all. Two kinds of lock are used, one for the list and one inside each cache.
 */
#include "UI/SvgIcons.h"

namespace SvgIcons
{
namespace
{
std::mutex& registryLock()
{
    // Created on first use, so a cache that is itself a static object can register during static
    // initialisation.
    static std::mutex m;
    return m;
}

std::vector<IconCache*>& registry()
{
    static std::vector<IconCache*> r;
    return r;
}
} // namespace

IconCache::IconCache()
{
    std::lock_guard<std::mutex> l (registryLock());
    registry().push_back (this);
}

IconCache::~IconCache()
{
    std::lock_guard<std::mutex> l (registryLock());
    auto& r = registry();
    r.erase (std::remove (r.begin(), r.end(), this), r.end());
}

std::unique_ptr<juce::Drawable> IconCache::get (float size, juce::Colour colour, juce::uint8 tag,
                                                const std::function<std::unique_ptr<juce::Drawable>()>& make)
{
    const auto key = juce::String (size) + "|" + colour.toString() + "|" + juce::String ((int) tag);
    std::lock_guard<std::mutex> l (lock);
    auto& slot = items[key];
    // make runs under the lock and must not call back into this cache. A null result stays
    // uncached and is tried again next time.
    if (slot == nullptr && make)
        slot = make();
    return slot != nullptr ? slot->createCopy() : nullptr;
}

void IconCache::clear()
{
    std::lock_guard<std::mutex> l (lock);
    items.clear();
}

size_t IconCache::size() const
{
    std::lock_guard<std::mutex> l (lock);
    return items.size();
}

void clearAllSvgIconCaches()
{
    std::lock_guard<std::mutex> l (registryLock());
    for (auto* cache : registry())
        cache->clear();
}
} // namespace SvgIcons
