// ParseItemArray: the template designer's selection and hit lists, parse items of the engine's
// laid-out composite. Each item keeps its chain of parents alive, and the array can re-bind
// itself to a rebuilt composite's layout, so that a selection survives the rebuild.
#pragma once

#include "imaging/model/Layout.h"

#include <cstddef>
#include <vector>

class ParseItemArray {
public:
    using ParseItemPtr = vekImage::ParseItemPtr;

    ParseItemArray() = default;

    // Appends the item; the same item may be held more than once.
    void Add(ParseItemPtr item) { m_items.push_back(std::move(item)); }
    // Whether that very item is held.
    bool Contains(const vekImage::IImageParseItem* item) const;
    // Removes the first place of that very item; false when it is not held.
    bool Remove(const vekImage::IImageParseItem* item);
    // False when index is not below the count; later items move down, in order.
    bool RemoveAt(std::size_t index);
    void RemoveAll() { m_items.clear(); }

    // Replaces every item by the item of the same object chain in the rebuilt layout, in order;
    // an item whose chain is no longer there is dropped. A null layout (nothing rebuilt) lets go
    // of every item. False only for an empty array, which is left as it is.
    bool Rebind(const vekImage::ImageLayout* layout);

    std::size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    const ParseItemPtr& GetAt(std::size_t index) const { return m_items.at(index); }
    const ParseItemPtr& operator[](std::size_t index) const { return m_items[index]; }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<ParseItemPtr> m_items;
};

// True unless a and b are the same engine object.
bool IsDifferentObject(const vekImage::IImage* a, const vekImage::IImage* b);
