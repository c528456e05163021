// The queue import command: what the import needs of the job, answered by the document.
#include "document/Document.h"
#include "document/DocumentState.h"

#include "designs/DesignCollection.h"
#include "orders/Packs.h"
#include "orders/QueueImport.h"

#include <QHash>

namespace {

// The designs of a collection filed along the job's design folder, named by their keys.
std::vector<NamedKey> DesignNamesAlong(const CDesigns& designs, const QString& folderPath)
{
    std::vector<NamedKey> names;
    for (const DesignEntry* entry : DesignsAlongFolderPath(designs, folderPath))
        if (!entry->key.isEmpty())
            names.push_back({entry->name, entry->key});
    return names;
}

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
        const QString packSetId = m_document.GetPrintQueues().GetCurrentPackSetId();
        // A pack set id the catalog no longer holds is no current pack set.
        if (!packSetId.isEmpty() && GetPackCatalog().FindPackSet(PackKey(packSetId)) >= 0)
            return PackSetLayoutNames(GetPackCatalog(), packSetId);
        return DesignNamesAlong(GetPackLayoutDesigns(), m_document.GetTemplateFolder());
    }
    std::vector<NamedKey> PlateNames() override
    {
        return DesignNamesAlong(GetPackPlateDesigns(), m_document.GetTemplateFolder());
    }
    std::vector<std::pair<QString, int>> CompoundComponents(const QString& layoutKey) override
    {
        // Asked once per imported layout: each layout's member files are read once per run.
        const auto known = m_components.constFind(layoutKey);
        if (known != m_components.constEnd())
            return *known;
        return *m_components.insert(layoutKey, CompoundLayoutComponents(GetPackLayoutDesigns(), layoutKey));
    }

private:
    CTheDocument& m_document;
    QHash<QString, std::vector<std::pair<QString, int>>> m_components;
};

} // namespace

void CTheDocument::OnImportQueueFile()
{
    if (!m_jobOpen)
        return;
    DocumentQueueImportContext context(*this);
    RunQueueImportCommand(d->queues, context);
}
