#include "vintrel/VintrelJob.h"

#include "document/Document.h"
#include "joblists/CompositesList.h"
#include "joblists/GroupsList.h"
#include "orders/Packs.h"
#include "orders/PrintQueues.h"
#include "pages/CompositePage.h"

#include <algorithm>
#include <set>

namespace {

class DocumentVintrelJob final : public IVintrelJob {
public:
    DocumentVintrelJob(CTheDocument& document, CompositeMembersSource members, bool membersFromPages)
        : m_document(document), m_members(std::move(members)), m_membersFromPages(membersFromPages)
    {
    }

    QString GetCurrentQueueId() override { return m_document.GetSelectedQueue(); }
    CObjectIDList GetItemIds() override { return m_document.GetItemIds(); }
    CObjectIDList GetSubjectLinks(const QString& folderId) override { return m_document.GetSubjectLinks(folderId); }
    QString FindSubjectHome(const QString& subjectId) override { return m_document.FindSubjectHome(subjectId); }
    CObjectIDList SortItemsWithHomes(const CObjectIDList& ids, const CItemsSort& sort,
                                     std::vector<QString>& homes) override
    {
        return m_document.SortItems(ids, sort, nullptr, &homes);
    }
    CObjectIDList SortItems(const CObjectIDList& ids, const CItemsSort& sort) override
    {
        return m_document.SortItems(ids, sort, nullptr);
    }
    bool HasItem(const QString& subjectId) override { return m_document.HasItem(subjectId); }

    std::vector<QString> GetCompositeIds() override { return m_document.GetCompositeIds(); }
    CompositeCopies GetCompositeCopies(const QString& compositeId) override
    {
        const CCompositeItems& items = m_document.GetCompositeItems(compositeId);
        return {items.flag, std::int32_t(items.value)};
    }
    CompositeMembers GetCompositeMembers(const QString& compositeId) override
    {
        return m_members ? m_members(compositeId) : CompositeMembers{};
    }
    std::vector<QString> GetCompositeMemberSet(const QString& compositeId) override
    {
        if (!m_membersFromPages)
            return IVintrelJob::GetCompositeMemberSet(compositeId);
        // The subjects a composite page of it names as its variants: the composite's subjects
        // less those named apart, which the page shows without a variant of their own.
        CTheDocument::CompositeSubjects subjects = m_document.BuildCompositeSubjects(compositeId);
        if (subjects.named.empty())
            return std::move(subjects.members);
        const std::set<QString> named(subjects.named.begin(), subjects.named.end());
        std::erase_if(subjects.members, [&](const QString& subject) { return named.count(subject) != 0; });
        return std::move(subjects.members);
    }
    std::int32_t GetOrderedQuantity(const QString& subjectId) override { return m_document.GetOrderedQuantity(subjectId); }
    CObjectIDList GetGroupIds() override { return m_document.GetGroupIds(); }
    GroupMembers CollectGroupMembers(const QString& groupId) override
    {
        GroupCopyCount counts;
        m_document.CollectGroupMembers(groupId, &counts);
        GroupMembers result;
        for (const auto& [subject, copies] : counts.subjects)
            result.subjects.emplace_back(subject.text(), copies);
        result.jobCopies = counts.withoutSubject;
        return result;
    }

    std::vector<QString> GetQueueEntries(const QString& queueId) override
    {
        std::vector<QString> ids;
        for (const ::QueueEntry& entry : m_document.GetPrintQueues().GetQueueEntries(queueId))
            ids.push_back(entry.key.text());
        return ids;
    }
    std::vector<QueueEntryView> ViewQueueEntryRecords(const QString& queueId, std::vector<QueueEntryRecord>&) override
    {
        // The queue's own texts, read where they are: a record's two copies and their release
        // touched each text's shared header, scattered over the heap, twice more. As GetQueueEntry
        // reads them, an image set names no subject.
        static const QString noSubject;
        std::vector<QueueEntryView> views;
        const CQueueList& list = m_document.GetPrintQueues().GetQueueList(queueId);
        views.reserve(std::size_t(std::max(0, list.GetCount())));
        list.VisitEntries([&views](const ::QueueEntry& entry) {
            views.push_back({&entry.key.text(), entry.kind == QueueImagesEntry ? &noSubject : &entry.itemId.text(),
                             entry.packCopies.copies, entry.IsLeftOut()});
        });
        return views;
    }
    bool IsQueueEntryFlag0(const QString& entryId) override { return m_document.GetPrintQueues().IsQueueEntryFlag0(entryId); }
    QueueEntry GetQueueEntry(const QString& entryId) override
    {
        const QueueOutputRecord record = m_document.GetPrintQueues().GetQueueEntry(entryId);
        return {record.itemId, record.packCopies.copies};
    }
    int CompareQueueEntries(const QString& a, const QString& b) override { return m_document.CompareQueueEntries(a, b); }

    QString GetQueueEntryPackName(const QString& entryId) override
    {
        return m_document.GetPrintQueues().GetQueueEntryPackName(entryId, GetPackCatalog());
    }
    QString GetCompositeName(const QString& compositeId) override { return m_document.GetCompositeName(compositeId); }
    QString GetGroupFolderName(const QString& groupId) override { return m_document.GetGroupFolderName(groupId); }

private:
    CTheDocument& m_document;
    CompositeMembersSource m_members;
    bool m_membersFromPages = false;
};

} // namespace

CompositeMembersSource CompositePageMembers(CTheDocument& document)
{
    return [&document](const QString& compositeId) {
        // Read without arranging the page: a job's every composite is read at its open. One whose
        // designs are missing is not laid out; its pages cannot print either, and the print run
        // names the missing design then.
        const CCompositePage::Members read = CCompositePage::ReadMembers(&document, compositeId);
        IVintrelJob::CompositeMembers result;
        result.laidOut = read.perSubject;
        result.members.reserve(read.subjects.size());
        for (const CObjectID& subject : read.subjects)
            result.members.push_back(subject.text());
        return result;
    };
}

std::shared_ptr<IVintrelJob> MakeDocumentVintrelJob(CTheDocument& document)
{
    return std::make_shared<DocumentVintrelJob>(document, CompositePageMembers(document), true);
}

std::shared_ptr<IVintrelJob> MakeDocumentVintrelJob(CTheDocument& document, CompositeMembersSource members)
{
    return std::make_shared<DocumentVintrelJob>(document, std::move(members), false);
}
