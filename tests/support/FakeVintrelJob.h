// A job made in code for the output order and the print run: subjects in a sort position, home
// folders, folder links, composites with members, groups and one print queue.
#pragma once

#include "joblists/ItemsSort.h"
#include "vintrel/VintrelJob.h"

#include <algorithm>
#include <map>
#include <set>

// Answers the IVintrelJob calls from plain public containers that a test fills directly or through
// AddSubject and AddEntry. The position of an id in subjects is its sort order, on which
// GetItemIds and SortItems both rest. Composites and groups are vectors of pairs, so their ids
// come back in the order they were added rather than sorted. Queue entries lie under their queue's
// id, yet the calls about a single entry search all queues through entry().
class FakeVintrelJob : public IVintrelJob {
public:
    struct Composite {
        CompositeCopies copies;
        CompositeMembers members;
        QString name;
    };
    struct Entry {
        QString subject;
        std::int32_t copies = 1;
        bool held = false;
        int sortKey = 0;
        QString packName;
    };

    std::vector<QString> subjects;                 // the sort order of the job
    std::map<QString, QString> homes;              // subject -> folder
    std::map<QString, std::vector<QString>> links; // folder -> subjects
    std::vector<std::pair<QString, Composite>> composites;
    std::vector<std::pair<QString, GroupMembers>> groups;
    std::map<QString, std::int32_t> ordered;       // subject -> composites ordered
    QString currentQueue = QStringLiteral("Q");
    std::map<QString, std::vector<std::pair<QString, Entry>>> queues;
    // Grows by one on each GetCompositeMembers call, so a test can tell how often members were
    // fetched; nothing here resets it.
    int compositeMemberCalls = 0;

    // Subjects added in sort order, each at home in a folder (empty: none) and linked to it.
    void AddSubject(const QString& id, const QString& folder = QString())
    {
        // A subject without a folder still takes its place in the sort order. Adding an id twice
        // lists it twice, while homes keeps only the last folder given.
        subjects.push_back(id);
        if (!folder.isEmpty()) {
            homes[id] = folder;
            links[folder].push_back(id);
        }
    }
    void AddEntry(const QString& entryId, const QString& subject, std::int32_t copies = 1, int sortKey = 0,
                  bool held = false)
    {
        // The entry goes to the queue that is current now, so set currentQueue first to fill
        // another one. Entry "e1" gets the pack name "Pack e1".
        queues[currentQueue].push_back({entryId, Entry{subject, copies, held, sortKey, QStringLiteral("Pack ") + entryId}});
    }

    QString GetCurrentQueueId() override { return currentQueue; }
    CObjectIDList GetItemIds() override
    {
        CObjectIDList ids;
        for (const QString& s : subjects)
            ids.push_back(s);
        return ids;
    }
    CObjectIDList GetSubjectLinks(const QString& folderId) override
    {
        CObjectIDList ids;
        // An unknown folder gives an empty list, and operator[] leaves an empty entry for it in
        // links.
        for (const QString& s : links[folderId])
            ids.push_back(s);
        return ids;
    }
    QString FindSubjectHome(const QString& subjectId) override
    {
        const auto found = homes.find(subjectId);
        return found == homes.end() ? QString() : found->second;
    }
    CObjectIDList SortItems(const CObjectIDList& ids, const CItemsSort&) override
    {
        std::vector<QString> sorted(ids.begin(), ids.end());
        // An id missing from subjects gets the position subjects.size(), so it lands after every
        // known one. With subjects A, B, C, the ids C, X, A have positions 2, 3, 0 and come back
        // as A, C, X.
        auto position = [&](const QString& id) { return std::find(subjects.begin(), subjects.end(), id) - subjects.begin(); };
        std::sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) { return position(a) < position(b); });
        CObjectIDList result;
        for (const QString& s : sorted)
            result.push_back(s);
        return result;
    }
    bool HasItem(const QString& subjectId) override
    {
        return std::find(subjects.begin(), subjects.end(), subjectId) != subjects.end();
    }
    std::vector<QString> GetCompositeIds() override
    {
        std::vector<QString> ids;
        for (const auto& [id, c] : composites)
            ids.push_back(id);
        return ids;
    }
    const Composite& composite(const QString& id) const
    {
        // The id must be one held in composites, since the iterator found is dereferenced at once.
        return std::find_if(composites.begin(), composites.end(), [&](const auto& p) { return p.first == id; })->second;
    }
    CompositeCopies GetCompositeCopies(const QString& id) override { return composite(id).copies; }
    CompositeMembers GetCompositeMembers(const QString& id) override
    {
        ++compositeMemberCalls;
        return composite(id).members;
    }
    std::int32_t GetOrderedQuantity(const QString& subjectId) override
    {
        const auto found = ordered.find(subjectId);
        return found == ordered.end() ? 0 : found->second;
    }
    CObjectIDList GetGroupIds() override
    {
        CObjectIDList ids;
        for (const auto& [id, g] : groups)
            ids.push_back(id);
        return ids;
    }
    GroupMembers CollectGroupMembers(const QString& id) override
    {
        return std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == id; })->second;
    }
    std::vector<QString> GetQueueEntries(const QString& queueId) override
    {
        std::vector<QString> ids;
        for (const auto& [id, e] : queues[queueId])
            ids.push_back(id);
        return ids;
    }
    const Entry& entry(const QString& id)
    {
        // Queues are searched in the order of their ids and the first match wins, so entry ids
        // need to be unique across queues.
        for (auto& [queue, entries] : queues)
            for (const auto& [key, e] : entries)
                if (key == id)
                    return e;
        // An unknown id gets this shared default: empty subject, 1 copy, not held, sort key 0.
        static const Entry none;
        return none;
    }
    bool IsQueueEntryFlag0(const QString& id) override { return entry(id).held; }
    QueueEntry GetQueueEntry(const QString& id) override { return {entry(id).subject, entry(id).copies}; }
    int CompareQueueEntries(const QString& a, const QString& b) override
    {
        // Keys 5 and 3 give 1, keys 3 and 5 give -1; comparing instead of subtracting cannot
        // overflow.
        const int ka = entry(a).sortKey, kb = entry(b).sortKey;
        return ka == kb ? 0 : (ka > kb ? 1 : -1);
    }
    QString GetQueueEntryPackName(const QString& id) override { return entry(id).packName; }
    QString GetCompositeName(const QString& id) override { return composite(id).name; }
    QString GetGroupFolderName(const QString& id) override { return QStringLiteral("Folder of ") + id; }
};
