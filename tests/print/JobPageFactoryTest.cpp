// The print run's pages of the job: each output kind gets its page kind, on the run's document.
#include "print/JobPageFactory.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "joblists/CompositesList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemsList.h"
#include "orders/PrintQueues.h"
#include "pages/CompositePage.h"
#include "pages/FolderHeaderPage.h"
#include "pages/GroupPage.h"
#include "pages/PackItemPage.h"
#include "pages/SubjectStripPage.h"

#include <gtest/gtest.h>

// Asks the factory for each kind of page and checks the class that comes back, the document it is
// tied to and the record it was filled from. The records are put into the document first, as the
// factory is given only their keys. Unknown keys fail in two ways: a missing composite throws at
// once, while a queue entry whose pack is missing still yields a page, which fails only when it is
// prepared for output.
TEST(JobPageFactory, EachOutputGetsItsPageKindOnTheRunsDocument)
{
    // Declared first so that it is destroyed last: the pages point to it.
    CTheDocument doc;
    GroupRecord group;
    group.name = QStringLiteral("Class design");
    doc.GetGroupsList().Add(QStringLiteral("G"), group);
    JobPageFactory pages(&doc);

    const std::shared_ptr<CPage> groupPage = pages.MakeGroup(QStringLiteral("G"));
    // Fatal, since the static_cast below is valid only for this class.
    ASSERT_TRUE(dynamic_cast<CGroupPage*>(groupPage.get()));
    EXPECT_EQ(groupPage->GetDocument(), &doc);
    // The name comes from the group's record, not from its key "G".
    EXPECT_EQ(static_cast<CGroupPage&>(*groupPage).GetDesignName(), QStringLiteral("Class design"));

    const std::unique_ptr<CPage> header = pages.MakeFolderHeader(QStringLiteral("F"), QStringLiteral("header"));
    EXPECT_TRUE(dynamic_cast<CFolderHeaderPage*>(header.get()));
    const std::unique_ptr<CPage> strip = pages.MakeSubjectStrip(QStringLiteral("S"), QStringLiteral("strip"));
    EXPECT_TRUE(dynamic_cast<CSubjectStripPage*>(strip.get()));
    EXPECT_EQ(strip->GetDocument(), &doc);

    CComposite composite;
    composite.name = QStringLiteral("Class 5A");
    doc.GetCompositesList().Put(QStringLiteral("C"), composite);
    const std::shared_ptr<CPage> compositePage = pages.MakeComposite(QStringLiteral("C"));
    ASSERT_TRUE(dynamic_cast<CCompositePage*>(compositePage.get()));
    EXPECT_EQ(compositePage->GetDocument(), &doc);
    EXPECT_TRUE(compositePage->IsComposite());
    EXPECT_EQ(compositePage->GetTitle(), QStringLiteral("Class 5A"));
    EXPECT_THROW(pages.MakeComposite(QStringLiteral("no such composite")), CMyException);

    ItemRecord subject;
    subject.id = CObjectID("S1");
    doc.Items().Add(subject);
    // The pack name is one the catalog lacks. The call returns a list of entry keys, and the first
    // one is used.
    const QString entry = doc.GetPrintQueues()
                              .AddQueueEntry(QStringLiteral("Q"), QStringLiteral("S1"), QStringLiteral("Mrs Lee"), {},
                                             QStringLiteral("no such pack"), {}, 1, QueueCopies::Add)
                              .front();
    const std::unique_ptr<CPage> packItem = pages.MakePackItem(entry);
    // Gives null for a page of another class, and the assertion then stops the test before the
    // pointer is used.
    const auto* item = dynamic_cast<CPackPageItem*>(packItem.get());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetDocument(), &doc);
    EXPECT_EQ(item->GetSubjectKey(), QStringLiteral("S1"));
    EXPECT_EQ(packItem->GetPageImage(2), nullptr) << "a pack the catalog lacks prints nothing";
    // ... and the run hears why, with the pack the entry asked for.
    try {
        // Must throw; if it returns, the next line records the failure.
        packItem->PrepareForOutput();
        ADD_FAILURE() << "a page without its pack layout went out";
    } catch (const CMyException& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("\"no such pack\""))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("S1"))) << error.what();
    }
}
