/*
 * Drives the queue statistics dialog through real clicks and key presses and checks what it shows,
 * exports, copies and stores in the options. Two fake sources hand it entries through the
 * QueueStatisticsSource interface, so the expected sums can be worked out by hand. The options are
 * state shared by the whole program: each test sets the grouping and the scope before it makes its
 * dialog, and the fixture puts the old options back afterwards.
 */
#include "controls/grid/GridCtrl.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/ui/QueueStatisticsDlg.h"
#include "vintrel/ui/VintrelUiStrings.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <iterator>
#include <map>
#include <utility>

namespace {

// Two queues of one pack layout each, described "Big" and "" (no description).
class DialogStatisticsSource : public QueueStatisticsSource {
public:
    std::vector<QString> QueueIds() override { return {"Q1", "Q2"}; }
    std::vector<QString> EntryKeys(const QString& queueId) override
    {
        if (queueId == "Q1")
            return {"a", "b"};
        if (queueId == "Q2")
            return {"c"};
        return {};
    }
    Entry GetEntry(const QString& key) override
    {
        // The number is the entry's quantity, which the grid's first figure sums. The second
        // figure leaves out entries whose last flag is set, and the third sums those whose first
        // flag is set. For Q1 that gives "big" 2,2,2 and "plain" 1,0,0.
        if (key == "a")
            return {"big", 2, true, false};
        if (key == "b")
            return {"plain", 1, false, true};
        // Reached for "c", the one entry of Q2. It shares the pack of "a", so over all queues
        // their row becomes 2 + 5 = 7, while the third figure stays 2.
        return {"big", 5, false, false};
    }
    bool HasPackLayout(const QString&) override { return true; }
    QString Description(const QString& pack) override { return pack == "big" ? QStringLiteral("Big \"A\"") : QString(); }
    QString PriceCode(const QString&) override { return QStringLiteral("P"); }
    QString SizeCode(const QString&) override { return {}; }
    std::optional<std::vector<QSizeF>> PrintSizes(const QString&, bool) override
    {
        // The same size for any pack, so grouping by unit folds all entries into a single "4x6"
        // row.
        return std::vector<QSizeF>{{4, 6}};
    }
};

// Gives the rows below the fixed ones as text, starting at column 1. Cells are joined with bare
// commas and no quoting, so a comma inside a cell would look like a cell border.
QStringList statisticsGridRows(CGridCtrl& grid)
{
    QStringList rows;
    for (int row = grid.GetFixedRowCount(); row < grid.GetRowCount(); ++row) {
        QStringList cells;
        for (int col = 1; col < grid.GetColumnCount(); ++col)
            cells << grid.GetItemText(row, col);
        rows << cells.join(QLatin1Char(','));
    }
    return rows;
}

// Copies the options before a test and restores them after it, because the dialog writes its
// choices straight into them.
class QueueStatisticsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVintrelUiStrings();
        saved = GetOptions();
    }
    void TearDown() override { GetOptions() = saved; }
    COptions saved;
    // Handed to the dialogs by pointer, so it is kept in the fixture, which outlives them.
    QString queue = QStringLiteral("Q1");
};

TEST_F(QueueStatisticsDlgTest, RadioClicksRefillAtOnceAndAreRemembered)
{
    GetOptions().QueueStatsGroupBy = 9; // from a damaged profile
    GetOptions().QueueStatsAll = false;
    CQueueStatisticsDlg dialog(std::make_unique<DialogStatisticsSource>(), &queue);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (int id : {CQueueStatisticsDlg::IDC_DESCRIPTION, CQueueStatisticsDlg::IDC_PRICE_CODE,
                   CQueueStatisticsDlg::IDC_SIZE_CODE, CQueueStatisticsDlg::IDC_UNIT})
        EXPECT_FALSE(dialog.Button(id)->isChecked()) << id;
    EXPECT_TRUE(dialog.Button(CQueueStatisticsDlg::IDC_SELECTED_QUEUE)->isChecked());
    CGridCtrl& grid = *dialog.Grid();
    EXPECT_EQ(statisticsGridRows(grid), QStringList({"[none],1,0,0", "Big \"A\",2,2,2"}))
        << "an empty description shows as [none] and sorts first";

    // The cases run in order on one dialog and build on each other. The first click changes only
    // the scope, so the stored grouping stays 9. The last one keeps the unit grouping set before
    // it and drops Q2: 2 + 1 = 3.
    struct Case {
        const char* name;
        int button;
        QStringList rows;
        int groupBy;
        bool all;
    } cases[] = {
        {"all queues", CQueueStatisticsDlg::IDC_ALL_QUEUES, {"[none],1,0,0", "Big \"A\",7,7,2"}, 9, true},
        {"price code", CQueueStatisticsDlg::IDC_PRICE_CODE, {"P,8,7,2"}, 1, true},
        {"unit", CQueueStatisticsDlg::IDC_UNIT, {"4x6,8,7,2"}, 3, true},
        {"the selected queue", CQueueStatisticsDlg::IDC_SELECTED_QUEUE, {"4x6,3,2,2"}, 3, false},
    };
    for (const Case& c : cases) {
        QTest::mouseClick(dialog.Button(c.button), Qt::LeftButton);
        // Read straight after the click with no event loop turn between, so a refill put off to a
        // later event would fail here.
        EXPECT_EQ(statisticsGridRows(grid), c.rows) << c.name;
        EXPECT_EQ(GetOptions().QueueStatsGroupBy, c.groupBy) << c.name;
        EXPECT_EQ(GetOptions().QueueStatsAll, c.all) << c.name;
    }
}

TEST_F(QueueStatisticsDlgTest, ExportGoesThroughTheSaveDialogAndReportsARefusedPath)
{
    GetOptions().QueueStatsGroupBy = 0;
    GetOptions().QueueStatsAll = true;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GetOptions().QueueStatsExportPath = dir.path() + QLatin1Char('/');
    CQueueStatisticsDlg dialog(std::make_unique<DialogStatisticsSource>(), &queue);
    ui::ScriptedPrompt prompt;

    // The "out" folder is never created; cleanPath drops it together with the "..", which leaves
    // stats.txt directly in the temporary folder.
    const QString path = dir.filePath("out/../stats.txt");
    prompt.queueFile(QDir::cleanPath(path));
    QTest::mouseClick(dialog.Button(CQueueStatisticsDlg::IDC_EXPORT), Qt::LeftButton);
    ASSERT_EQ(prompt.fileDialogs().size(), 1u);
    EXPECT_TRUE(prompt.fileDialogs()[0].save);
    EXPECT_EQ(prompt.fileDialogs()[0].title, QStringLiteral("Text file to export queue statistics"));
    EXPECT_EQ(prompt.fileDialogs()[0].folder, dir.path() + QLatin1Char('/'));
    QFile file(dir.filePath("stats.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file differs from the grid: an empty description is written as "" and not as [none],
    // descriptions are quoted with inner quotes doubled, and lines end in CR LF.
    EXPECT_EQ(file.readAll(), QByteArray("\"\",1,0,0\r\n\"Big \"\"A\"\"\",7,7,2\r\n"));
    EXPECT_TRUE(prompt.messages().empty());

    // Cancel: nothing changes.
    QTest::mouseClick(dialog.Button(CQueueStatisticsDlg::IDC_EXPORT), Qt::LeftButton);
    EXPECT_TRUE(prompt.messages().empty());

    // stats.txt is a plain file by now, so nothing can be created beneath it and opening this path
    // fails.
    const QString refused = dir.filePath("stats.txt/inner.txt");
    prompt.queueFile(refused);
    QTest::mouseClick(dialog.Button(CQueueStatisticsDlg::IDC_EXPORT), Qt::LeftButton);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.contains(refused)) << prompt.messages()[0].text.toStdString();
    // The folder of the chosen path is remembered even though the write failed.
    EXPECT_EQ(GetOptions().QueueStatsExportPath, dir.filePath("stats.txt/"));
}


// One queue of one pack layout for each description given.
class DescriptionsSource : public QueueStatisticsSource {
public:
    explicit DescriptionsSource(QStringList descriptions) : m_descriptions(std::move(descriptions)) {}
    std::vector<QString> QueueIds() override { return {"Q1"}; }
    std::vector<QString> EntryKeys(const QString&) override
    {
        // Keys are positions in the list. GetEntry passes the key on as the pack, and Description
        // turns it back into an index.
        std::vector<QString> keys;
        for (qsizetype i = 0; i < m_descriptions.size(); ++i)
            keys.push_back(QString::number(i));
        return keys;
    }
    Entry GetEntry(const QString& key) override { return {key, 1, false, false}; }
    bool HasPackLayout(const QString&) override { return true; }
    QString Description(const QString& pack) override { return m_descriptions.value(pack.toInt()); }
    QString PriceCode(const QString&) override { return {}; }
    QString SizeCode(const QString&) override { return {}; }
    std::optional<std::vector<QSizeF>> PrintSizes(const QString&, bool) override { return std::nullopt; }

private:
    QStringList m_descriptions;
};

// Ctrl+C gives a row's description as the queue's own copy gives a name, as it is for a mail or a
// sheet: only one holding a tab or a line break goes in quotes, its quotes doubled.
TEST_F(QueueStatisticsDlgTest, CtrlCGivesADescriptionAsTheQueuesCopyGivesAName)
{
    struct Case {
        const char* what;
        QString description;
        QString copied;
    } const cases[] = {
        {"wholly in quotes", QStringLiteral("\"Deluxe\""), QStringLiteral("\"Deluxe\"")},
        {"a quote inside", QStringLiteral("Big \"A\" pack"), QStringLiteral("Big \"A\" pack")},
        {"a lone quote first", QStringLiteral("\"Deluxe pack"), QStringLiteral("\"Deluxe pack")},
        {"a tab", QStringLiteral("Deluxe\t\"A\""), QStringLiteral("\"Deluxe\t\"\"A\"\"\"")},
        {"a line break", QStringLiteral("Deluxe\npack"), QStringLiteral("\"Deluxe\npack\"")},
        {"plain", QStringLiteral("Deluxe"), QStringLiteral("Deluxe")},
    };
    QStringList descriptions;
    for (const Case& c : cases)
        descriptions << c.description;
    GetOptions().QueueStatsGroupBy = 0;
    GetOptions().QueueStatsAll = false;
    CQueueStatisticsDlg dialog(std::make_unique<DescriptionsSource>(descriptions), &queue);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    CGridCtrl& grid = *dialog.Grid();
    ASSERT_EQ(grid.GetRowCount() - grid.GetFixedRowCount(), int(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int row = grid.GetFixedRowCount();
        // Rows are looked up by text, as the grid's order need not be that of the cases. Without a
        // match the loop stops at the row count, which the assertion below catches.
        while (row < grid.GetRowCount() && grid.GetItemText(row, 1) != c.description)
            ++row;
        ASSERT_LT(row, grid.GetRowCount());
        grid.SelectRows(row, row);
        grid.setFocus();
        // Emptied first, so that a copy that does nothing can't pass on text left by the case
        // before.
        QApplication::clipboard()->clear();
        QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
        // The figures follow from one entry of quantity 1 with both flags off: 1, 1 and 0, parted
        // by tabs.
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), (c.copied + QStringLiteral("\t1\t1\t0")).toStdString());
    }
}
} // namespace
