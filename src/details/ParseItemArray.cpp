#include "details/ParseItemArray.h"

#include <algorithm>

bool IsDifferentObject(const vekImage::IImage* a, const vekImage::IImage* b)
{
    // Objects are compared as the objects they are, whichever of their interfaces was handed in.
    return dynamic_cast<const void*>(a) != dynamic_cast<const void*>(b);
}

bool ParseItemArray::Contains(const vekImage::IImageParseItem* item) const
{
    return std::any_of(m_items.begin(), m_items.end(), [&](const ParseItemPtr& held) { return held.get() == item; });
}

bool ParseItemArray::Remove(const vekImage::IImageParseItem* item)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const ParseItemPtr& held) { return held.get() == item; });
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
}

bool ParseItemArray::RemoveAt(std::size_t index)
{
    if (index >= m_items.size())
        return false;
    m_items.erase(m_items.begin() + std::ptrdiff_t(index));
    return true;
}

bool ParseItemArray::Rebind(const vekImage::ImageLayout* layout)
{
    if (m_items.empty())
        return false;
    if (!layout) {
        // Emptied without letting go, the items' chains (and the composite they hold) would
        // never be freed.
        m_items.clear();
        return true;
    }
    std::size_t kept = 0;
    for (ParseItemPtr& item : m_items) {
        if (ParseItemPtr equivalent = layout->findEquivalent(item))
            m_items[kept++] = std::move(equivalent);
    }
    m_items.erase(m_items.begin() + std::ptrdiff_t(kept), m_items.end());
    return true;
}
