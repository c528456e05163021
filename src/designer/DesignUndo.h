// The designer view's undo ring: up to 31 steps back over the design's composite. A step keeps
// the composite's item list (object, name, frame, placement) and its size; each object is frozen
// as a clone only when it changed since the step before, so unchanged objects share one clone
// across steps and a step of a large design costs little more than its changed objects.
#pragma once

#include "imaging/model/Composite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ParseItemArray;

class CDesignUndo {
public:
    explicit CDesignUndo(int capacity = 32);
    ~CDesignUndo();
    CDesignUndo(const CDesignUndo&) = delete;
    CDesignUndo& operator=(const CDesignUndo&) = delete;

    // The composite's present state becomes the only step (nothing to undo or redo).
    void Reset(vekImage::IComposite* composite);
    // Records the composite's present state as a new step after the current one; later steps
    // (redo) are dropped, and the oldest one when the ring is full. The selection is emptied.
    // A composite that is as the current step has it records nothing. True when a step was
    // recorded.
    bool Push(vekImage::IComposite* composite);
    // The selection of the current step, as parse-item indexes of the laid-out composite.
    void SetSelection(std::vector<int> selection);

    bool CanUndo() const { return m_current != m_oldest; }
    bool CanRedo() const { return m_current != m_newest; }
    // Give the composite the state of the step before (after). The objects of that step are
    // built before the composite is touched; a failure leaves the composite and the current
    // step as they were and raises the error. False when there was no such step.
    bool Undo(vekImage::IComposite* composite);
    bool Redo(vekImage::IComposite* composite);

    // The selection stored with the current step (empty before the first reset).
    const std::vector<int>& CurrentSelection() const;

    // The ring's positions (entry indexes), for the commands' states and the tests.
    int Oldest() const { return m_oldest; }
    int Current() const { return m_current; }
    int Newest() const { return m_newest; }
    bool HasEntries() const { return !m_entries.empty(); }

    // The frozen object of an item of the current step (its stored state, never handed out to
    // be changed), for the tests; null when there is no such item.
    std::shared_ptr<const vekImage::IImage> FrozenObject(int item) const;
    // The number of items of the current step.
    int ItemCount() const;

private:
    struct Item;
    struct Entry;

    int wrap(int index) const;
    void fill(Entry& entry, vekImage::IComposite& composite, const Entry* previous);
    // A step from the one before and the items the composite logged as changed since: false
    // (nothing done) when the composite's items cannot be taken that way.
    bool fillChanged(Entry& entry, vekImage::IComposite& composite, const Entry& previous,
                     const std::vector<int>& changed);
    void restore(Entry& entry, vekImage::IComposite& composite);
    // Puts back only what differs between the current step and `entry`; false (nothing done)
    // when the composite is not as the current step has it or the steps differ in their items.
    bool restoreChanged(Entry& entry, vekImage::IComposite& composite);
    void restoreAll(Entry& entry, vekImage::IComposite& composite);
    // The items changed since the current step matched the composite, as its log tells them;
    // none when the composite keeps no log or is not the one the step was taken from.
    std::optional<std::vector<int>> changedSinceCurrent(vekImage::IComposite& composite) const;
    // The current step is the composite as it is now.
    void noteMatched(vekImage::IComposite& composite);

    int m_capacity;
    int m_oldest = 0;
    int m_newest = 0;
    int m_current = 0;
    std::vector<Entry> m_entries;
    // The composite the current step matched, and its change serial then.
    std::weak_ptr<const vekImage::ImageBase> m_logOwner;
    std::uint64_t m_logSerial = 0;
};

// A selection as parse-item indexes, in selection order; and back, from the canvas's items
// (indexes beyond the items are left out).
std::vector<int> SelectionIndexes(const ParseItemArray& selection);
ParseItemArray SelectionFromIndexes(const std::vector<vekImage::ParseItemPtr>& items, const std::vector<int>& indexes);
