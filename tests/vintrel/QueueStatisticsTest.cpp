/*
 * Checks the queue statistics against a source made of plain tables: grouping and counting, the
 * texts of sizes, an engine that fails, and the exported file. statisticsJob fills a
 * TableStatisticsSource with pack layouts and queue entries, BuildQueueStatistics reads it through
 * the QueueStatisticsSource calls, and the tests compare the rows and the error text it returns.
 * The source also counts how often it is asked for a pack's pieces, so a test can tell a
 * remembered answer from a repeated question. The export test makes its table by hand and works in
 * a temporary folder.
 */
#include "foundation/Exceptions.h"
#include "vintrel/QueueStatistics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <stdexcept>

namespace {

// Queues and pack layouts made in code.
class TableStatisticsSource : public QueueStatisticsSource {
public:
    struct Layout {
        QString description, priceCode, sizeCode;
        std::vector<QSizeF> inches; // the pieces; empty with noImage: no image object
        bool noImage = false;
        bool engineFails = false;
    };
    std::vector<std::pair<QString, std::vector<QString>>> queues;
    std::map<QString, Entry> entries;
    std::map<QString, Layout> layouts;
    int printSizeCalls = 0;

    // Appends an entry to a queue, making the queue at its first entry, so queues and their keys
    // keep the order they were added in. The data of all queues lies in one map by key: a key
    // added twice would be listed twice but keep only the later data.
    void Add(const QString& queue, const QString& key, const QString& pack, int copies, bool held = false,
             bool printed = false)
    {
        auto found = std::find_if(queues.begin(), queues.end(), [&](const auto& q) { return q.first == queue; });
        // The insertion may move the vector's contents, so the iterator it returns takes the place
        // of the old one before the line below uses it.
        if (found == queues.end())
            found = queues.insert(queues.end(), {queue, {}});
        found->second.push_back(key);
        entries[key] = {pack, copies, held, printed};
    }

    std::vector<QString> QueueIds() override
    {
        std::vector<QString> ids;
        for (const auto& q : queues)
            ids.push_back(q.first);
        return ids;
    }
    std::vector<QString> EntryKeys(const QString& queueId) override
    {
        for (const auto& q : queues)
            if (q.first == queueId)
                return q.second;
        return {};
    }
    Entry GetEntry(const QString& key) override { return entries.at(key); }
    bool HasPackLayout(const QString& pack) override
    {
        for (const auto& [name, layout] : layouts)
            if (name.compare(pack, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    // Finds a layout without regard to case, as HasPackLayout does, and throws for a pack it does
    // not have: HasPackLayout has to be asked first.
    const Layout& layout(const QString& pack)
    {
        for (const auto& [name, layout] : layouts)
            if (name.compare(pack, Qt::CaseInsensitive) == 0)
                return layout;
        throw std::logic_error("no layout");
    }
    QString Description(const QString& pack) override { return layout(pack).description; }
    QString PriceCode(const QString& pack) override { return layout(pack).priceCode; }
    QString SizeCode(const QString& pack) override { return layout(pack).sizeCode; }
    std::optional<std::vector<QSizeF>> PrintSizes(const QString& pack, bool millimetres) override
    {
        // Counted before the failure check, so a call that throws counts too.
        ++printSizeCalls;
        const Layout& l = layout(pack);
        if (l.engineFails)
            throw CMyException(E_FAIL, QStringLiteral("The engine refused the design of ") + pack);
        if (l.noImage)
            return std::nullopt;
        std::vector<QSizeF> sizes;
        for (const QSizeF& s : l.inches)
            sizes.push_back(millimetres ? s * 25.4 : s);
        return sizes;
    }
};

using StatisticsRows = std::map<QString, QueueStatisticsCounts>;

// A row's three counts are all copies, the copies not printed and the held copies. Pack A has two
// pieces of 5x7 and four of 2.5x3.5, whichever side comes first, so its 3 held copies make 6 and
// 12 pieces. Pack D has no image and so adds nothing to the size rows.
TableStatisticsSource statisticsJob()
{
    TableStatisticsSource source;
    source.layouts["Pack A"] = {"abc", "P1", "", {{5, 7}, {7, 5}, {2.5, 3.5}, {2.5, 3.5}, {3.5, 2.5}, {2.5, 3.5}}};
    source.layouts["Pack B"] = {"ABC", "P1", "S8", {{5, 7}}};
    source.layouts["Pack C"] = {"Abc", "", "S8", {{5.0, 7.0}}};
    source.layouts["Pack D"] = {"", "P2", "S10", {}, true};
    // Q: A ×3 held; B ×2 printed; C ×1 held and printed; an unknown pack; a in lower case.
    source.Add("Q", "e1", "Pack A", 3, true, false);
    source.Add("Q", "e2", "Pack B", 2, false, true);
    source.Add("Q", "e3", "Pack C", 1, true, true);
    source.Add("Q", "e4", "No such pack", 9);
    source.Add("Q", "e5", "pack d", 4);
    source.Add("R", "e6", "Pack B", 5);
    return source;
}

TEST(QueueStatistics, GroupsAndCountsByChoiceAndScope)
{
    struct Case {
        const char* name;
        int groupBy;
        bool all;
        QString queue;
        bool millimetres;
        StatisticsRows rows;
    } cases[] = {
        {"description, the selected queue: empty first, then ABC, Abc, abc", 0, false, "Q", false,
         {{"", {4, 4, 0}}, {"ABC", {2, 0, 0}}, {"Abc", {1, 0, 1}}, {"abc", {3, 3, 3}}}},
        {"description, all queues", 0, true, "Q", false,
         {{"", {4, 4, 0}}, {"ABC", {7, 5, 0}}, {"Abc", {1, 0, 1}}, {"abc", {3, 3, 3}}}},
        {"a group-by from the profile outside 0..3 is the description", 7, false, "Q", false,
         {{"", {4, 4, 0}}, {"ABC", {2, 0, 0}}, {"Abc", {1, 0, 1}}, {"abc", {3, 3, 3}}}},
        {"price code", 1, false, "Q", false, {{"", {1, 0, 1}}, {"P1", {5, 3, 3}}, {"P2", {4, 4, 0}}}},
        {"size code", 2, false, "Q", false, {{"", {3, 3, 3}}, {"S10", {4, 4, 0}}, {"S8", {3, 0, 1}}}},
        {"unit in inches: pieces counted by their multiplicity, either way round", 3, false, "Q", false,
         {{"2.5x3.5", {12, 12, 12}}, {"5x7", {6 + 2 + 1, 6, 6 + 1}}}},
        {"unit in millimetres: halves go up", 3, false, "Q", true,
         {{"127x178", {6 + 2 + 1, 6, 6 + 1}}, {"64x89", {12, 12, 12}}}},
        {"a queue that names no queue", 0, false, "nothing", false, {}},
    };
    // Each case has a source of its own, so the count of PrintSizes calls starts at zero.
    for (const Case& c : cases) {
        TableStatisticsSource source = statisticsJob();
        const QueueStatisticsTable table = BuildQueueStatistics(source, c.groupBy, c.all, c.queue, c.millimetres);
        EXPECT_EQ(table.rows, c.rows) << c.name;
        EXPECT_TRUE(table.engineError.isEmpty()) << c.name;
        // The four calls are for packs A, B, C and D. The unknown pack is never asked about, since
        // the source would throw, and in no grouping do its 9 copies appear.
        if (c.groupBy == 3) {
            EXPECT_EQ(source.printSizeCalls, 4) << c.name << ": each pack's pieces are cut once";
        }
    }
}

// The smaller side comes first whichever way the piece lies. Millimetres are rounded to whole
// numbers, 177.8 to 178 and 63.5 to 64; inches keep up to six significant digits without trailing
// zeros, so a third gives 0.333333 and 7.0 gives 7.
TEST(QueueStatistics, SizeTextsAsPrintfGivesThem)
{
    struct Case {
        QSizeF size;
        bool millimetres;
        const char* text;
    } cases[] = {
        {{127.0, 177.8}, true, "127x178"}, {{177.8, 127.0}, true, "127x178"}, {{63.5, 88.9}, true, "64x89"},
        {{2.5, 3.5}, false, "2.5x3.5"},    {{7.0, 5.0}, false, "5x7"},        {{1.0 / 3.0, 10.0}, false, "0.333333x10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueueStatisticsSizeText(c.size, c.millimetres), QString::fromLatin1(c.text)) << c.text;
}

TEST(QueueStatistics, AnEngineFailureIsToldOnceAndItsPackCountsNowhere)
{
    TableStatisticsSource source = statisticsJob();
    source.layouts["Pack A"].engineFails = true;
    source.Add("Q", "e7", "Pack A", 1);
    const QueueStatisticsTable table = BuildQueueStatistics(source, 3, false, "Q", false);
    // Packs B and C are left: 2 printed copies and 1 held and printed copy make 3 pieces of 5x7,
    // none unprinted and 1 held.
    EXPECT_EQ(table.rows, (StatisticsRows{{"5x7", {3, 0, 1}}}));
    EXPECT_EQ(table.engineError, QStringLiteral("The engine refused the design of Pack A"));
    EXPECT_EQ(source.printSizeCalls, 4) << "the failed pack is not asked again for its second entry";
}

TEST(QueueStatistics, ExportWritesTheTableOrSaysWhyNot)
{
    QueueStatisticsTable table;
    table.rows = {{"", {4, 4, 0}}, {"5\" x 7\"", {3, 2, 1}}, {"Abc", {10, 0, 10}}};
    // The text is quoted even when empty, a quote inside it is doubled, the numbers stand bare,
    // and each line ends in CR LF.
    const QByteArray expected = "\"\",4,4,0\r\n\"5\"\" x 7\"\"\",3,2,1\r\n\"Abc\",10,0,10\r\n";
    EXPECT_EQ(QueueStatisticsExportBytes(table), expected);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("stats.txt");
    {
        // The inner block closes this file before the export, so its 500 bytes are already written
        // when the export replaces them.
        QFile old(good);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x')); // longer than the export: it is replaced, not overwritten in place
    }
    EXPECT_EQ(WriteQueueStatistics(good, table), QString());
    QFile written(good);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), expected);

    // A folder where a file stands: the file cannot be created.
    const QString blocked = dir.filePath("stats.txt/inner.txt");
    const QString failure = WriteQueueStatistics(blocked, table);
    EXPECT_TRUE(failure.contains(QStringLiteral("inner.txt"))) << failure.toStdString();
    EXPECT_FALSE(QFile::exists(blocked));
    // A path that is a folder: nothing is left beside it.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The listing taken before is compared with the one after, so a temporary file left behind by
    // the refused write would show up as an additional name.
    const QString folderFailure = WriteQueueStatistics(dir.path(), table);
    EXPECT_FALSE(folderFailure.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

} // namespace
