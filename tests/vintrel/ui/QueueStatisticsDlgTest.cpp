#include "controls/grid/GridCtrl.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/ui/QueueStatisticsDlg.h"
#include "vintrel/ui/VintrelUiStrings.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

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
        if (key == "a")
            return {"big", 2, true, false};
        if (key == "b")
            return {"plain", 1, false, true};
        return {"big", 5, false, false};
    }
    bool HasPackLayout(const QString&) override { return true; }
    QString Description(const QString& pack) override { return pack == "big" ? QStringLiteral("Big \"A\"") : QString(); }
    QString PriceCode(const QString&) override { return QStringLiteral("P"); }
    QString SizeCode(const QString&) override { return {}; }
    std::optional<std::vector<QSizeF>> PrintSizes(const QString&, bool) override
    {
        return std::vector<QSizeF>{{4, 6}};
    }
};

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

class QueueStatisticsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVintrelUiStrings();
        saved = GetOptions();
    }
    void TearDown() override { GetOptions() = saved; }
    COptions saved;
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

    const QString path = dir.filePath("out/../stats.txt");
    prompt.queueFile(QDir::cleanPath(path));
    QTest::mouseClick(dialog.Button(CQueueStatisticsDlg::IDC_EXPORT), Qt::LeftButton);
    ASSERT_EQ(prompt.fileDialogs().size(), 1u);
    EXPECT_TRUE(prompt.fileDialogs()[0].save);
    EXPECT_EQ(prompt.fileDialogs()[0].title, QStringLiteral("Text file to export queue statistics"));
    EXPECT_EQ(prompt.fileDialogs()[0].folder, dir.path() + QLatin1Char('/'));
    QFile file(dir.filePath("stats.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\"\",1,0,0\r\n\"Big \"\"A\"\"\",7,7,2\r\n"));
    EXPECT_TRUE(prompt.messages().empty());

    // Cancel: nothing changes.
    QTest::mouseClick(dialog.Button(CQueueStatisticsDlg::IDC_EXPORT), Qt::LeftButton);
    EXPECT_TRUE(prompt.messages().empty());

    const QString refused = dir.filePath("stats.txt/inner.txt");
    prompt.queueFile(refused);
    QTest::mouseClick(dialog.Button(CQueueStatisticsDlg::IDC_EXPORT), Qt::LeftButton);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.contains(refused)) << prompt.messages()[0].text.toStdString();
    EXPECT_EQ(GetOptions().QueueStatsExportPath, dir.filePath("stats.txt/"));
}

} // namespace
