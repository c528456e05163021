// What the output order and the print run ask of the document: the ordered quantity of a subject,
// the queue order with the pack layouts' texts, and the print events.
#include "document/Document.h"
#include "document/DocumentState.h"

#include "designs/DesignCollection.h"

namespace {

// The queue sort's pack keys are the texts of the entry's pack layout design.
class DocumentQueueCompare final : public QueueCompareContext {
public:
    explicit DocumentQueueCompare(CTheDocument& document) : m_document(document) {}

    int CompareItems(const QString& a, const QString& b, const CItemsSort& sort, CItemsSort::ExtraCmp* extra) override
    {
        return m_document.CompareItemsBySort(a, b, sort, CTheDocument::ExtraCompare(extra));
    }

    QString LayoutText(const QString& layoutId, int queueKey) override
    {
        CDesigns& layouts = GetPackLayoutDesigns();
        if (layoutId.isEmpty() || !layouts.HasDesign(layoutId))
            return {};
        switch (queueKey) {
        case CQueueSort::DescriptionKey:
            return layouts.GetDescription(layoutId);
        case CQueueSort::SizeCodeKey:
            return layouts.GetSizeCode(layoutId);
        case CQueueSort::PriceCodeKey:
            return layouts.GetPriceCode(layoutId);
        default:
            return {};
        }
    }

private:
    CTheDocument& m_document;
};

} // namespace

void CTheDocument::OnPrePrint()
{
    PrePrintEvent event;
    Fire(&event);
}

std::int32_t CTheDocument::GetOrderedQuantity(const QString& subjectId) const
{
    return COrders::SumItemQuantity(d->orders.GetOrder(subjectId), OrderComposite);
}

int CTheDocument::CompareQueueEntries(const QString& a, const QString& b)
{
    DocumentQueueCompare context(*this);
    return d->queues.CompareQueueEntries(a, b, context);
}
