// What the document's look-ups and the item sort need besides the job's own lists: the images
// lists, the job graphics and the orders (answered by their sections once those are loaded into
// the document), the resolved form of a sort order, and the pose-key order.
#pragma once

#include "details/DetailsFields.h"
#include "joblists/ItemsSort.h"
#include "platform/com/ComObject.h"
#include "platform/com/HResult.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class CTheDocument;

// The images, graphics and orders of the job as the look-ups see them. The base answers as a job
// without images, graphics or orders; the sections that hold them install their own answers on
// the document (CTheDocument::SetJobNeighbours).
class JobNeighbours {
public:
    virtual ~JobNeighbours() = default;

    // ---- images of the current list ("@" and a number names an image by its number) ----
    virtual bool ImageExists(const QString& /*imageKey*/) const { return false; }
    virtual std::int32_t GetImageNumber(const QString& /*imageKey*/) const { return 0; }
    virtual QString GetImageName(const QString& /*imageKey*/, bool /*withExtension*/) const { return {}; }
    // The key of the image with that number in a list (-2 individual, -1 group, 0 current).
    virtual QString GetImageNameByNumber(std::int32_t /*number*/, std::int32_t /*listId*/) const { return {}; }
    virtual int GetImageCount() const { return 0; }
    virtual Details GetImageDetails(const QString& /*imageKey*/) const { return {}; }
    // The six correction values in their stored order.
    virtual std::array<std::int32_t, 6> GetImageExtraSettings(const QString& /*imageKey*/) const { return {}; }

    // ---- graphics ----
    // The engine object of the job graphic named by name, readied for drawing. *found is false
    // when the job has no such graphic; a found graphic may still hold no object. A failure of
    // the engine is returned.
    virtual HRESULT GetGraphicObject(const QString& /*name*/, std::int32_t /*pictureArg*/, bool* found,
                                     com::UnknownPtr* object) const
    {
        *found = false;
        object->reset();
        return S_OK;
    }

    // ---- orders and payments of a subject ----
    virtual bool HasOrder(const QString& /*subjectId*/) const { return false; }
    virtual QString GetOrderText(const QString& /*subjectId*/) const { return {}; }
    virtual QString GetOrderCode(const QString& /*subjectId*/) const { return {}; }
    virtual QString GetOrderDecoded(const QString& /*subjectId*/) const { return {}; }
    // The cost in the user's currency format; empty for a null amount.
    virtual QString GetOrderCostText(const QString& /*subjectId*/) const { return {}; }
    virtual bool IsOrderPaid(const QString& /*subjectId*/) const { return false; }
    virtual QString GetPaymentComment(const QString& /*subjectId*/) const { return {}; }
};

// A sort key as the comparison uses it: a field (its id and type) or a pseudo field.
struct ResolvedSortKey {
    QString field;           // the field id, empty when the key names no field
    QString pseudo;          // "{label}", "{image:tag}" or "{image:no}", else empty
    std::int32_t type = 0;   // the field's type
};
struct ResolvedSortKeys {
    std::array<ResolvedSortKey, CItemsSort::kKeyCount> keys;
};

// Pose keys: numbers (non-zero leading value) first by value, then the others without regard to
// case. True when a goes before b.
bool CompareKeysNumbersFirst(const QString& a, const QString& b);
// The pose keys of an image (its match row's poses split at tabs), in pose-key order, each once.
std::vector<QString> SplitToKeySet(const CTheDocument& document, const QString& imageKey);

// A text prepared once for many comparisons without regard to case: whether it can be folded
// unit by unit is found when it is made, and only the first units where two texts differ are
// folded as they are compared; no folded copy is kept, which a sort of 50,000 names made and
// held as fresh memory. Compares as QString::compare with Qt::CaseInsensitive does; a text with
// characters outside the basic plane is compared that way.
class FoldedText {
public:
    FoldedText() = default;
    explicit FoldedText(const QString& text);

    // -1, 0 or 1.
    static int Compare(const FoldedText& a, const FoldedText& b);
    // The first four folded units, the first in the highest bits, zeros past the end: where two
    // texts' prefixes differ, they order the texts as Compare does. False, with no prefix, for a
    // text that needs the full comparison.
    bool Prefix(std::uint64_t* prefix) const;

private:
    QString m_text;
    bool m_byUnits = true; // no surrogate: folding each unit orders it as the full comparison does
};
