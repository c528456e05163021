#include "orders/OrdersSections.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/SectionParsing.h"
#include "foundation/StorageSections.h"
#include "orders/Order.h"
#include "orders/Packages.h"
#include "orders/Payments.h"
#include "orders/PrintQueues.h"
#include "platform/ui/UserPrompt.h"

#include <QScopeGuard>

namespace {

// A missing section is absent; one that is there but cannot be opened is damage (thrown).
storage::StoragePtr tryOpenStorage(const storage::StoragePtr& parent, const QString& name)
{
    storage::StoragePtr result;
    TryOpenStorage(parent, name, &result);
    return result;
}

storage::StreamPtr tryOpenStream(const storage::StoragePtr& parent, const QString& name)
{
    storage::StreamPtr result;
    TryOpenStream(parent, name, &result);
    return result;
}

// Opens "<section>/@Table", reads it into memory and checks the section word; null when the
// section is absent.
std::unique_ptr<SectionReader> openTable(const storage::StoragePtr& root, const QString& section, const char* unit,
                                         int line)
{
    const storage::StoragePtr storage = tryOpenStorage(root, section);
    if (!storage)
        return {};
    storage::StreamPtr stream = tryOpenStream(storage, QStringLiteral("@Table"));
    if (!stream)
        return {};
    auto table = std::make_unique<SectionReader>(stream);
    ReadSchema(table->archive, unit, line);
    return table;
}

QString queueSectionKey(bool selector, const QString& queueId)
{
    return PackQueuesStorageName(selector) + QStringLiteral("/-") + queueId;
}

// The head of a queues storage's "@List": the list's flag, the current queue's id and the queues.
void readQueuesHead(vek::Archive& archive, std::uint8_t& flag, QString& currentId, CQueues& records)
{
    ReadSchema(archive, "DocumentPacks.cpp", 50);
    flag = archive.ReadByte();
    currentId = ReadObjectID(archive).text();
    records.Read(archive);
}

// The parse of a queue's stream, the same whether a worker or the reader runs it; with itemIds,
// the list's item ids are taken too, which the key check asks for.
SectionParsing::Parse queueParse(CQueueList& list, std::vector<QString>* itemIds = nullptr)
{
    return [&list, itemIds](vek::ArchiveMemory& archive, const QByteArray&) {
        ReadSchema(archive, "DocumentPacks.cpp", 76);
        list.Read(archive);
        if (itemIds)
            *itemIds = list.GetItemIds();
    };
}

} // namespace

void LoadOrders(const storage::StoragePtr& root, COrders& orders)
{
    if (auto table = openTable(root, QStringLiteral("@Orders"), "DocumentOrders.cpp", 38))
        orders.Read(table->archive);
}

QStringList LoadPackages(const storage::StoragePtr& root, CPackages& packages)
{
    auto table = openTable(root, QStringLiteral("@Packages"), "DocumentPackages.cpp", 68);
    if (!table)
        return {};
    packages.Read(table->archive);
    QStringList warnings;
    if (!packages.GetDuplicates().isEmpty()) {
        warnings.append(QStringLiteral("The job's price list names these more than once (letter case aside); "
                                       "the first of each is used:\n")
                        + packages.GetDuplicates().join(QLatin1Char('\n')));
        ui::messageBox(warnings.back(), ui::Buttons::Ok, ui::Icon::Warning);
    }
    return warnings;
}

void LoadPayments(const storage::StoragePtr& root, CPayments& payments)
{
    if (auto table = openTable(root, QStringLiteral("@Payments"), "DocumentPayments.cpp", 37))
        payments.Read(table->archive);
}

QStringList LoadOrdersSections(const storage::StoragePtr& root, COrders& orders, CPackages& packages,
                               CPayments& payments)
{
    LoadOrders(root, orders);
    QStringList warnings = LoadPackages(root, packages);
    LoadPayments(root, payments);
    return warnings;
}

QString PackQueuesStorageName(bool selector) { return selector ? QStringLiteral("#Packs+") : QStringLiteral("#Packs*"); }

void PrefetchPackQueues(const storage::StoragePtr& root, CPrintQueues& queues, SectionParsing& parsing,
                        PackQueuesAhead& ahead)
{
    try {
        const storage::StoragePtr packs = tryOpenStorage(root, PackQueuesStorageName(false));
        const storage::StreamPtr list = packs ? tryOpenStream(packs, QStringLiteral("@List")) : storage::StreamPtr();
        if (!list)
            return;
        // The queues' ids only: "@List" fills the queue state at its turn.
        SectionReader section(list);
        std::uint8_t flag = 0;
        QString currentId;
        CQueues records;
        readQueuesHead(section.archive, flag, currentId, records);
        for (int i = 0; i < records.GetCount(); ++i) {
            const QString queueId = records.GetAt(i).id.text();
            CQueueList& queue = queues.GetQueueList(queueId);
            // Made here, so that no worker changes the map.
            std::vector<QString>& itemIds = ahead.itemIds[queueId];
            parsing.Prefetch(
                queueSectionKey(false, queueId), [&] { return tryOpenStream(packs, QLatin1Char('-') + queueId); },
                queueParse(queue, &itemIds));
        }
    } catch (const std::exception&) {
        // Met again at the section's turn.
    }
}

PackQueuesLoad LoadPackQueues(const storage::StoragePtr& root, CPrintQueues& queues, bool selector,
                              const QueueKeyCheck& check, SectionParsing* parsing, PackQueuesAhead* ahead)
{
    PackQueuesLoad result;
    const storage::StoragePtr packs = tryOpenStorage(root, PackQueuesStorageName(selector));
    if (!packs)
        return result;
    result.found = true;

    if (storage::StreamPtr list = tryOpenStream(packs, QStringLiteral("@List"))) {
        SectionReader section(list);
        vek::Archive& archive = section.archive;
        std::uint8_t flag = 0;
        QString currentId;
        {
            // What was read of the head before a damage is taken, as it was read.
            auto take = qScopeGuard([&] {
                queues.SetListFlag(flag);
                queues.SetCurrentQueueId(currentId);
            });
            readQueuesHead(archive, flag, currentId, queues.GetQueues());
        }
        if (!selector)
            queues.GetQueueSort().Read(archive);
    }

    QStringList damaged;
    const CQueues& records = queues.GetQueues();
    for (int i = 0; i < records.GetCount(); ++i) {
        const QString queueId = records.GetAt(i).id.text();
        CQueueList& list = queues.GetQueueList(queueId);
        // One damaged queue must not cost the job: its list is left empty and the rest is read.
        storage::StreamPtr stream;
        try {
            stream = tryOpenStream(packs, QLatin1Char('-') + queueId);
        } catch (const CMyException&) {
            result.unreadableQueues.append(queueId);
        }
        if (!stream) {
            list.Clear();
            result.emptiedQueues.append(queueId);
            continue;
        }
        const QString key = queueSectionKey(selector, queueId);
        // A list parsed ahead comes with its item ids; one parsed here (a queue named twice) not.
        const bool parsedAhead = parsing && parsing->Holds(key);
        try {
            ReadParsedSection(parsing, key, stream, queueParse(list));
        } catch (const std::exception& error) {
            list.Clear();
            result.emptiedQueues.append(queueId);
            const QString& name = records.GetAt(i).description;
            damaged.append(QStringLiteral("%1: %2").arg(name.isEmpty() ? queueId : name, QString::fromUtf8(error.what())));
            continue;
        }
        std::vector<QString> itemIds;
        bool gathered = false;
        if (parsedAhead && ahead) {
            if (const auto at = ahead->itemIds.find(queueId); at != ahead->itemIds.end()) {
                itemIds = std::move(at->second);
                gathered = true;
            }
        }
        if (!gathered)
            itemIds = list.GetItemIds();
        // The entries of items the job no longer has go in one pass: one by one, each rebuilt
        // the list's indexes, and a job whose subjects were lost took minutes to open.
        std::vector<QString> orphans;
        for (QString& itemId : itemIds) {
            if (itemId.isEmpty())
                continue;
            const bool keep = selector ? (check.imageExists && check.imageExists(itemId))
                                       : ((check.subjectExists && check.subjectExists(itemId))
                                          || (check.imageExists && check.imageExists(itemId)));
            if (!keep)
                orphans.push_back(std::move(itemId));
        }
        list.Remove(orphans);
        queues.RegisterEntries(queueId);
    }
    if (!damaged.isEmpty())
        ui::messageBox(QStringLiteral("These print queues could not be read and are shown empty:\n")
                           + damaged.join(QLatin1Char('\n')),
                       ui::Buttons::Ok, ui::Icon::Warning);
    return result;
}

namespace {

// The section word of a stream that failed to read: a later major version says the stream is
// newer, not damaged. Whatever cannot be told counts as damage.
bool hasNewerSectionWord(const storage::StoragePtr& root, const QString& storageName, const QString& streamName)
{
    try {
        storage::StreamPtr stream = tryOpenStream(tryOpenStorage(root, storageName), streamName);
        if (!stream)
            return false;
        vek::ArchiveStream archive(std::move(stream));
        return IsNewerSectionWord(archive.ReadWord(), 0x01);
    } catch (const std::exception&) {
        return false;
    }
}

template <class Read, class Clear>
void loadTolerantly(const storage::StoragePtr& root, const QString& storageName, const QString& streamName,
                    std::vector<PackSectionFault>& faults, const Read& read, const Clear& clear)
{
    ReadSectionTolerantly(read, clear, [&](const std::exception& error) {
        PackSectionFault fault;
        fault.section = storageName + QLatin1Char('/') + streamName;
        fault.detail = QString::fromUtf8(error.what());
        if (dynamic_cast<const vek::ArchiveException*>(&error))
            fault.kind = hasNewerSectionWord(root, storageName, streamName) ? PackSectionFault::Newer
                                                                            : PackSectionFault::Damaged;
        else
            fault.kind = PackSectionFault::Unreadable;
        faults.push_back(std::move(fault));
    });
}

} // namespace

std::vector<PackSectionFault> LoadPackProgramSections(const storage::StoragePtr& root, COrders& orders,
                                                      CPackages& packages, CPayments& payments,
                                                      CPrintQueues& queues, const QueueKeyCheck& check,
                                                      SectionParsing* parsing, PackQueuesAhead* ahead)
{
    std::vector<PackSectionFault> faults;
    const QString table = QStringLiteral("@Table");
    loadTolerantly(root, QStringLiteral("@Orders"), table, faults, [&] { LoadOrders(root, orders); },
                   [&] { orders.RemoveAll(); });
    loadTolerantly(root, QStringLiteral("@Packages"), table, faults, [&] { LoadPackages(root, packages); },
                   [&] { packages.RemoveAll(); });
    loadTolerantly(root, QStringLiteral("@Payments"), table, faults, [&] { LoadPayments(root, payments); },
                   [&] { payments.RemoveAll(); });
    const QString packs = PackQueuesStorageName(false);
    PackQueuesLoad load;
    loadTolerantly(
        root, packs, QStringLiteral("@List"), faults, [&] { load = LoadPackQueues(root, queues, false, check, parsing, ahead); },
        [&] {
            // The queues' lists go: no worker may still be filling one.
            if (parsing)
                parsing->Settle(QString(packs + QLatin1Char('/')));
            queues.Clear();
        });
    for (const QString& queueId : load.unreadableQueues)
        faults.push_back({queueSectionKey(false, queueId), PackSectionFault::Unreadable, QString()});
    return faults;
}
