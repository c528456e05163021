#include "vintrel/VintrelJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "joblists/CompositesList.h"
#include "joblists/GroupsList.h"
#include "orders/Packs.h"
#include "orders/PrintQueues.h"
#include "pages/CompositePage.h"

#include <algorithm>
#include <climits>
#include <cstring>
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
        std::vector<QString> members;
        if (linkedSubjects(compositeId, members))
            return members;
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
        GroupMembers result;
        if (namedMembers(groupId, result))
            return result;
        GroupCopyCount counts;
        m_document.CollectGroupMembers(groupId, &counts);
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
        CPrintQueues& queues = m_document.GetPrintQueues();
        const QString layout = queues.GetQueueEntry(entryId).packCopies.layoutId.text();
        // Packs are registered by the scans: one not taken yet (a large library on a share) may
        // list the layout, and tells the pages once taken, whether it did or not.
        if (!layout.isEmpty() && !GetPackCatalog().HasPack(PackKey(layout))
            && GetPackLayoutDesigns().Arrival(layout) == DesignArrival::Coming)
            return QStringLiteral("Layout \"%1\" is coming: the design folders are being looked at").arg(layout);
        return queues.GetQueueEntryPackName(entryId, GetPackCatalog());
    }
    QString GetCompositeName(const QString& compositeId) override { return m_document.GetCompositeName(compositeId); }
    QString GetGroupFolderName(const QString& groupId) override { return m_document.GetGroupFolderName(groupId); }

private:
    // Texts in an order that only puts equal ones side by side: cheaper than the identifiers'
    // order, which parses each text's value and compares it through QString.
    static bool sideBySide(const QString& a, const QString& b)
    {
        if (a.size() != b.size())
            return a.size() < b.size();
        return std::memcmp(a.constData(), b.constData(), std::size_t(a.size()) * sizeof(QChar)) < 0;
    }

    // A composite's subjects when it links folders and subjects and nothing more, the usual
    // composite of a class or two: those of its folders and those it names, each once, in no
    // particular order. Its open builds every composite's, and BuildCompositeSubjects puts each
    // in identifier order and looks every member up in the match table. False: it links more
    // (the whole job, subjects or folders left out, subjects named apart), or is no composite.
    bool linkedSubjects(const QString& compositeId, std::vector<QString>& members)
    {
        const CCompositesList& composites = m_document.GetCompositesList();
        if (!composites.Contains(compositeId) || !composites.GetLinkedIDs(compositeId, false).empty()
            || !composites.GetLinkedIDs2(compositeId, false).empty())
            return false;
        const CObjectIDSet& named = composites.GetExtraIds(compositeId);
        if (named.HasBody() && !named.GetConst().empty())
            return false;
        const CObjectIDList folders = composites.GetLinkedIDs(compositeId, true);
        for (const QString& folder : folders)
            if (folder.isEmpty())
                return false;
        for (const QString& folder : folders) {
            if (!m_document.HasFolder(folder))
                continue;
            const CObjectIDList subjects = m_document.GetSubjectLinks(folder);
            members.insert(members.end(), subjects.begin(), subjects.end());
        }
        for (const QString& subject : composites.GetLinkedIDs2(compositeId, true))
            if (m_document.HasItem(subject))
                members.push_back(subject);
        std::sort(members.begin(), members.end(), sideBySide);
        members.erase(std::unique(members.begin(), members.end()), members.end());
        return true;
    }

    // A group's copies when its page prints one for each place its names give a subject (the
    // copies CountGroupCopies gives that way, without a map node per subject): each subject once,
    // in no particular order, with as many copies as it has places. False for the other ways.
    bool namedMembers(const QString& groupId, GroupMembers& result)
    {
        const GroupRecord& group = m_document.GetGroup(groupId);
        if (group.copies.mode != CGroupCopies::PerEntry)
            return false;
        std::vector<const QString*> named;
        std::int64_t withoutSubject = group.copies.extraCopies;
        for (const CGroupNames::Row& row : group.names.rows) {
            for (const CGroupNames::Entry& entry : row.entries) {
                if (entry.kind == CGroupNames::Entry::Subject)
                    named.push_back(&entry.subjectId.text());
                else
                    ++withoutSubject;
            }
        }
        std::sort(named.begin(), named.end(), [](const QString* a, const QString* b) { return sideBySide(*a, *b); });
        result.subjects.reserve(named.size());
        for (std::size_t i = 0; i < named.size();) {
            std::size_t end = i + 1;
            while (end < named.size() && *named[end] == *named[i])
                ++end;
            result.subjects.emplace_back(*named[i], std::int32_t(end - i));
            i = end;
        }
        // Extra copies may be negative; a count below none prints none.
        result.jobCopies = std::int32_t(std::clamp<std::int64_t>(withoutSubject, 0, INT32_MAX));
        return true;
    }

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
        // Read for the preview, a design not arrived yet (its folders' scan not taken, or its read
        // under way) leaves the composite unread rather than taken as one without a layout: its
        // subjects' variants are found once the design has arrived. A print run waits for it.
        const DesignCollection& designs = DesignCollection::instance();
        const std::uint64_t notReady = designs.DesignOpensNotReady();
        IVintrelJob::CompositeMembers result;
        CCompositePage::Members read;
        try {
            read = CCompositePage::ReadMembers(&document, compositeId);
        } catch (...) {
            if (designs.DesignOpensNotReady() == notReady)
                throw;
        }
        if (read.coming || designs.DesignOpensNotReady() != notReady) {
            result.waiting = true;
            return result;
        }
        result.laidOut = read.perSubject;
        result.withoutDesigns = read.withoutDesigns;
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
