// The queue statistics: the entries of one print queue, or of all of them, summed by pack layout
// into groups (its description, price code, size code, or each print size it cuts into), with how
// many prints each group has queued, not yet printed and held; and the table's export as text.
#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CTheDocument;

// What the statistics read of the job and the pack layout designs.
class QueueStatisticsSource {
public:
    struct Entry {
        QString packName; // the pack layout design
        std::int32_t copies = 0;
        bool held = false;    // status bit 0
        bool printed = false; // status bit 1
    };

    virtual ~QueueStatisticsSource() = default;
    virtual std::vector<QString> QueueIds() = 0;
    // The keys of a queue's entries in its own order (an unknown queue: none).
    virtual std::vector<QString> EntryKeys(const QString& queueId) = 0;
    virtual Entry GetEntry(const QString& key) = 0;
    // Pack layout designs, by name without regard to case.
    virtual bool HasPackLayout(const QString& pack) = 0;
    virtual QString Description(const QString& pack) = 0;
    virtual QString PriceCode(const QString& pack) = 0;
    virtual QString SizeCode(const QString& pack) = 0;
    // The pieces the layout cuts into, width by height in millimetres or inches; none when the
    // design has no image object. An engine failure throws.
    virtual std::optional<std::vector<QSizeF>> PrintSizes(const QString& pack, bool millimetres) = 0;

    static std::unique_ptr<QueueStatisticsSource> FromDocument(CTheDocument& document);
};

enum class QueueStatisticsGroupBy : int { Description = 0, PriceCode = 1, SizeCode = 2, Unit = 3 };

struct QueueStatisticsCounts {
    std::int32_t total = 0;
    std::int32_t unprinted = 0;
    std::int32_t held = 0;
    friend bool operator==(const QueueStatisticsCounts&, const QueueStatisticsCounts&) = default;
};

struct QueueStatisticsTable {
    // Keys compared code unit by code unit, case-sensitive: "" < "ABC" < "Abc" < "abc".
    std::map<QString, QueueStatisticsCounts> rows;
    // The first engine failure met while grouping by unit (its pack counted nowhere); empty when
    // there was none.
    QString engineError;
};

// A print size's group text: "%dx%d" of the rounded millimetres, or "%gx%g" of the inches, the
// lesser side first.
QString QueueStatisticsSizeText(QSizeF size, bool millimetres);

// `groupBy` outside 0..3 groups by description. `all`: every queue in collection order, else the
// queue `queueId`.
QueueStatisticsTable BuildQueueStatistics(QueueStatisticsSource& source, int groupBy, bool all,
                                          const QString& queueId, bool millimetres);

// One line per group in key order, "\"text\",total,unprinted,held" and CR LF; a double quote in a
// text is doubled so that the line reads back as four fields.
QByteArray QueueStatisticsExportBytes(const QueueStatisticsTable& table);

// Writes the export to `path` whole or not at all; the message naming the file when it fails,
// else empty.
QString WriteQueueStatistics(const QString& path, const QueueStatisticsTable& table);
