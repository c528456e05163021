/*
 * Counts queued prints by pack layout group and writes the counts as comma-separated text.
 * BuildQueueStatistics gathers entry keys through a QueueStatisticsSource, turns each entry's pack
 * into groups, and adds the entry's copies to one row per group text. The document-backed source
 * reads queues and layouts from the job, while the summing sees only the interface, so another
 * source can take its place. The finished table passes to the export, which formats it in memory
 * before a file is opened. An engine failure travels in the table beside the rows that could still
 * be counted.
 */
#include "vintrel/QueueStatistics.h"

#include "designs/CutMarks.h"
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "foundation/VekFrame.h"
#include "orders/PrintQueues.h"
#include "orders/Queues.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

// Holds only a reference, so the document must outlive the source. Each call reads the job afresh,
// and nothing is cached here.
class DocumentQueueStatisticsSource : public QueueStatisticsSource {
public:
    explicit DocumentQueueStatisticsSource(CTheDocument& document) : m_document(document) {}

    std::vector<QString> QueueIds() override
    {
        std::vector<QString> ids;
        const CQueues& queues = m_document.GetPrintQueues().GetQueues();
        for (int i = 0; i < queues.GetCount(); ++i)
            ids.push_back(queues.GetAt(i).id.text());
        return ids;
    }
    std::vector<QString> EntryKeys(const QString& queueId) override
    {
        CPrintQueues& queues = m_document.GetPrintQueues();
        // Asking for an unknown queue would create it: the statistics change nothing in the job.
        if (!queues.GetQueues().Contains(queueId))
            return {};
        std::vector<QString> keys;
        for (const QueueEntry& entry : queues.GetQueueEntries(queueId))
            keys.push_back(entry.key.text());
        return keys;
    }
    Entry GetEntry(const QString& key) override
    {
        CPrintQueues& queues = m_document.GetPrintQueues();
        const QueueOutputRecord record = queues.GetQueueEntry(key);
        return {record.packCopies.layoutId.text(), record.packCopies.copies, queues.IsQueueEntryFlag0(key),
                queues.IsQueueEntryFlag1(key)};
    }
    bool HasPackLayout(const QString& pack) override { return GetPackLayoutDesigns().HasDesign(pack); }
    QString Description(const QString& pack) override { return GetPackLayoutDesigns().GetDescription(pack); }
    QString PriceCode(const QString& pack) override { return GetPackLayoutDesigns().GetPriceCode(pack); }
    QString SizeCode(const QString& pack) override { return GetPackLayoutDesigns().GetSizeCode(pack); }
    std::optional<std::vector<QSizeF>> PrintSizes(const QString& pack, bool millimetres) override
    {
        CDesigns& layouts = GetPackLayoutDesigns();
        const CompositePtr image = layouts.GetDesign(pack);
        // No value, as opposed to an empty list, tells the caller that the layout has no image to
        // measure.
        if (!image)
            return std::nullopt;
        // The size is converted before cutting, so the pieces come out in the unit that the group
        // texts are written in.
        const std::int32_t unit = millimetres ? vekImage::VekUnitMillimetre : vekImage::VekUnitInch;
        const vekImage::TVekSize size = image->size();
        const double width = vekImage::ConvertLengthUnits(size.width, size.units, unit);
        const double height = vekImage::ConvertLengthUnits(size.height, size.units, unit);
        const DesignPtr design = layouts.FindDesign(pack);
        std::vector<CutRecord> records;
        BuildCutRecords(design->GetCutMarks(), records, unit, float(width), float(height));
        std::vector<QSizeF> sizes;
        for (const CutRecord& record : records)
            sizes.emplace_back(record.width, record.height);
        return sizes;
    }

private:
    CTheDocument& m_document;
};

struct QueueStatisticsGroup {
    QString text;
    std::int32_t multiplicity = 0;
};

// One entry may feed several groups: a layout cutting into two 4x5 pieces and one 8x10 gives "4x5"
// with multiplicity 2 and "8x10" with 1. The other groupings give exactly one group, even when its
// text is empty.
std::vector<QueueStatisticsGroup> groupsOfPack(QueueStatisticsSource& source, const QString& pack, int groupBy,
                                               bool millimetres)
{
    switch (groupBy) {
    case int(QueueStatisticsGroupBy::PriceCode):
        return {{source.PriceCode(pack), 1}};
    case int(QueueStatisticsGroupBy::SizeCode):
        return {{source.SizeCode(pack), 1}};
    case int(QueueStatisticsGroupBy::Unit): {
        std::vector<QueueStatisticsGroup> groups;
        const std::optional<std::vector<QSizeF>> sizes = source.PrintSizes(pack, millimetres);
        // Without sizes the pack has no groups, so its entries are left out of the table and no
        // error is reported.
        if (!sizes)
            return groups;
        for (const QSizeF& size : *sizes) {
            const QString text = QueueStatisticsSizeText(size, millimetres);
            // Pieces are matched by their text, not their measurements: 101.6 by 152.4 mm and 102
            // by 152 mm both read "102x152" and count as one group.
            auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.text == text; });
            // The insertion may move the vector's storage, so the iterator is taken again from its
            // result before the count is raised.
            if (found == groups.end())
                found = groups.insert(groups.end(), {text, 0});
            ++found->multiplicity;
        }
        return groups;
    }
    default:
        return {{source.Description(pack), 1}};
    }
}

// Call this only from inside a catch block: the bare throw raises the current exception again to
// learn its type, and with none active it ends the program.
QString currentExceptionText()
{
    try {
        throw;
    } catch (const CMyException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

std::unique_ptr<QueueStatisticsSource> QueueStatisticsSource::FromDocument(CTheDocument& document)
{
    return std::make_unique<DocumentQueueStatisticsSource>(document);
}

QString QueueStatisticsSizeText(QSizeF size, bool millimetres)
{
    // Ordering the sides makes a piece and the same piece turned by 90 degrees share a group: 6 by
    // 4 inches and 4 by 6 both give "4x6".
    const double small = std::min(size.width(), size.height());
    const double large = std::max(size.width(), size.height());
    char text[64];
    // Adding 0.5 and truncating rounds to the nearest for sizes that are not negative, so 101.6
    // becomes 102. Inches keep their fraction through %g, as in "3.5x5".
    if (millimetres)
        std::snprintf(text, sizeof text, "%dx%d", int(small + 0.5), int(large + 0.5));
    else
        std::snprintf(text, sizeof text, "%gx%g", small, large);
    return QString::fromLatin1(text);
}

QueueStatisticsTable BuildQueueStatistics(QueueStatisticsSource& source, int groupBy, bool all,
                                          const QString& queueId, bool millimetres)
{
    std::vector<QString> keys;
    if (all) {
        for (const QString& queue : source.QueueIds()) {
            const std::vector<QString> entries = source.EntryKeys(queue);
            keys.insert(keys.end(), entries.begin(), entries.end());
        }
    } else {
        keys = source.EntryKeys(queueId);
    }

    QueueStatisticsTable table;
    // Each pack's groups once per build: the unit grouping asks the engine and cuts the pieces.
    std::unordered_map<QString, std::vector<QueueStatisticsGroup>> packs;
    for (const QString& key : keys) {
        const QueueStatisticsSource::Entry entry = source.GetEntry(key);
        // An entry whose layout is not among the designs is passed over silently, before its
        // groups are asked for.
        if (!source.HasPackLayout(entry.packName))
            continue;
        auto found = packs.find(entry.packName);
        if (found == packs.end()) {
            std::vector<QueueStatisticsGroup> groups;
            try {
                groups = groupsOfPack(source, entry.packName, groupBy, millimetres);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                // The pack counts nowhere; the failure is told once, not once per entry.
                if (table.engineError.isEmpty())
                    table.engineError = currentExceptionText();
            }
            // The groups are stored even when they are empty after a failure, so later entries of
            // the same pack neither retry the engine nor count.
            found = packs.emplace(entry.packName, std::move(groups)).first;
        }
        for (const QueueStatisticsGroup& group : found->second) {
            // An entry of 3 copies whose layout holds two "4x5" pieces adds 6 to that row.
            const std::int32_t n = group.multiplicity * entry.copies;
            QueueStatisticsCounts& counts = table.rows[group.text];
            counts.total += n;
            // Held and unprinted are judged separately: a held entry not yet printed adds to both,
            // so the two columns need not sum to the total.
            if (entry.held)
                counts.held += n;
            if (!entry.printed)
                counts.unprinted += n;
        }
    }
    return table;
}

QByteArray QueueStatisticsExportBytes(const QueueStatisticsTable& table)
{
    QByteArray bytes;
    for (const auto& [text, counts] : table.rows) {
        QString quoted = text;
        // Only the text field is quoted, so commas inside it do not split the line; a text of
        // 5"x7" is written as "5""x7""".
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        bytes += '"' + quoted.toLocal8Bit() + '"';
        bytes += ',' + QByteArray::number(counts.total) + ',' + QByteArray::number(counts.unprinted) + ','
                 + QByteArray::number(counts.held) + "\r\n";
    }
    return bytes;
}

QString WriteQueueStatistics(const QString& path, const QueueStatisticsTable& table)
{
    QSaveFile file(path);
    const QByteArray bytes = QueueStatisticsExportBytes(table);
    const QString name = QFileInfo(path).absoluteFilePath();
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The file \"%1\" cannot be created: %2").arg(name, file.errorString());
    // The data goes to a temporary file that commit puts in place of the target. If the write
    // falls short, commit is not called and an existing file at the path stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("The file \"%1\" cannot be written: %2").arg(name, file.errorString());
    return {};
}
