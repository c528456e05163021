/*
 * Checks that queue entries are compared by texts of the pack layouts they name. Two layouts go
 * into the shared design collection, two entries of one queue point at them, and
 * CompareQueueEntries is then called under different sort keys. The entries hold only a layout's
 * name, so the layouts have to be in the collection before the comparison.
 */
#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "joblists/ItemsList.h"
#include "orders/PrintQueues.h"

#include <gtest/gtest.h>

namespace {

// The queue order takes its pack keys from the pack layout designs the entries name.
TEST(DocumentPrint, QueueEntriesSortByTheirPackLayoutsTexts)
{
    CTheDocument doc;
    for (const char* id : {"1", "2"}) {
        ItemRecord record;
        record.id = CObjectID(id);
        doc.Items().Add(record);
    }
    CDesigns& layouts = GetPackLayoutDesigns();
    DesignEntry zeta;
    zeta.name = QStringLiteral("PrintTestLA");
    zeta.description = QStringLiteral("zeta");
    zeta.sizeCode = QStringLiteral("A");
    DesignEntry alpha;
    alpha.name = QStringLiteral("PrintTestLB");
    alpha.description = QStringLiteral("Alpha");
    alpha.sizeCode = QStringLiteral("Z");
    layouts.Add(zeta);
    layouts.Add(alpha);

    CPrintQueues& queues = doc.GetPrintQueues();
    const QString a = queues.AddQueueEntry("Q", "1", "", "", "PrintTestLA", "", 1, QueueCopies::Add).front();
    const QString b = queues.AddQueueEntry("Q", "2", "", "", "PrintTestLB", "", 1, QueueCopies::Add).front();

    CQueueSort& sort = queues.GetQueueSort();
    // The other keys are cleared so that the first one alone decides.
    sort.keys = {};
    struct Case {
        const char* key;
        std::uint8_t ascending;
        int aAfterB;
    } cases[] = {
        {"{description}", 1, 1},  // "Alpha" before "zeta", without regard to case
        {"{description}", 0, -1},
        {"{size-code}", 1, -1},   // "A" before "Z"
    };
    for (const Case& c : cases) {
        sort.keys[0] = {CItemsSort::ExtraKeyBase, 0, QLatin1String(c.key), c.ascending};
        // Only the sign of the result counts, so it is reduced to 1 or -1. With the description
        // ascending, a ("zeta") comes after b ("Alpha"), which gives 1.
        const int result = doc.CompareQueueEntries(a, b);
        EXPECT_EQ(result > 0 ? 1 : -1, c.aAfterB) << c.key << " " << int(c.ascending);
    }
    EXPECT_EQ(doc.CompareQueueEntries(a, a), 0);
    EXPECT_EQ(doc.GetOrderedQuantity(QStringLiteral("1")), 0) << "a subject without an order";
}

} // namespace
