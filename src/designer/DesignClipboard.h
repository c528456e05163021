// The designer view's private clipboard for design objects (the system clipboard is not used).
// Copies keep each frame as a fraction of the source design's size, so a paste into a design of
// another size lands at the same place relative to the page.
#pragma once

#include "imaging/model/Composite.h"

#include <vector>

class ParseItemArray;

class CDesignClipboard {
public:
    void Clear();
    // Stores clones of the selected objects with their frames; a null composite raises E_POINTER.
    void Copy(vekImage::IComposite* composite, const ParseItemArray& selection);
    // Adds fresh clones of the stored objects on top of the composite, frames scaled to its
    // size; answers the objects added, in order. The composite is a design's own, stored
    // outermost: objects nested deeper than its file can hold are refused before any is added,
    // the message naming the limit (a design saved with them could not be opened again).
    std::vector<vekImage::ImagePtr> Paste(vekImage::IComposite* composite) const;

    int ObjectCount() const { return int(m_objects.size()); }
    bool IsEmpty() const { return m_objects.empty(); }

private:
    const vekImage::IComposite* m_source = nullptr;
    std::vector<vekImage::ImagePtr> m_objects;
    std::vector<vekImage::TVekFrame> m_frames;
};
