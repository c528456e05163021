// The sort order of print-queue entries: an item sort order that offers one more group of
// keys, "Pack", whose five fields belong to the entries (layout description, size code, price
// code, added order, printed).
#pragma once

#include "joblists/ItemsSort.h"

class CQueueSort : public CItemsSort {
public:
    enum QueueKey : int { DescriptionKey = 0, SizeCodeKey = 1, PriceCodeKey = 2, TimeKey = 3, PrintedKey = 4 };
    static constexpr int kQueueKeyCount = 5;

    int GetExtraGroupCount() const override { return 1; }
    QString GetExtraGroupName(int group) const override;
    int GetExtraFieldCount(int group) const override;
    QString GetExtraFieldLabel(int group, int index) const override;
    QString GetExtraFieldKey(int group, int index) const override;

    // "{description}", "{size-code}", "{price-code}", "{time}", "{printed}"; empty otherwise.
    static QString GetFieldKey(int index);
    // The index of a key name, or -1.
    static int FindFieldKey(const QString& key);
};

// Adds the queue sort's texts to the string table ("Pack", "[description]", ...).
void RegisterQueueSortStrings();
