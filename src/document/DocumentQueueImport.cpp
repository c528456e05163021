// The queue import command: what the import needs of the job, answered by the document.
#include "document/Document.h"
#include "document/DocumentState.h"

#include "orders/Packs.h"
#include "orders/QueueImport.h"

namespace {

class DocumentQueueImportContext : public QueueImportContext {
public:
    explicit DocumentQueueImportContext(CTheDocument& document) : m_document(document) {}

    std::vector<std::pair<QString, QString>> SubjectKeys(const QString& uniqueField) override
    {
        return SubjectKeysOf(m_document.Items(), m_document.GetItemFields(), uniqueField);
    }
    QStringList FindImagesByName(const QString& name) override
    {
        QStringList ids;
        for (const QString& id : m_document.FindImagesByName(name))
            ids.append(id);
        return ids;
    }
    std::vector<NamedKey> LayoutNames() override
    {
        return PackSetLayoutNames(GetPackCatalog(), m_document.GetPrintQueues().GetCurrentPackSetId());
    }
    std::vector<NamedKey> PlateNames() override { return {}; }

private:
    CTheDocument& m_document;
};

} // namespace

void CTheDocument::OnImportQueueFile()
{
    if (!m_jobOpen)
        return;
    DocumentQueueImportContext context(*this);
    RunQueueImportCommand(d->queues, context);
}
