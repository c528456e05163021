// The queue import as the document runs it: pack layouts and plates come from the design
// collection along the job's design folder, and compound layouts add their members.
#include "JobFolderTest.h"
#include "TestFields.h"
#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsValues.h"
#include "joblists/ItemsList.h"
#include "orders/PrintQueues.h"
#include "orders/QueueImport.h"

#include <QDir>
#include <QFile>

#include <map>

namespace {

class DocumentQueueImport : public JobFolderTest {
protected:
    // The collection is a single instance shared by the whole process, so designs of one test
    // would otherwise still be there for the next.
    void TearDown() override { DesignCollection::instance().Clear(); }

    // Saves an empty design of the given kind under the test's design folder, making subfolders as
    // needed. The key is separate from the file name and may be empty.
    void design(const QString& relative, int kind, const QString& key)
    {
        const QString file = path(QStringLiteral("designs/") + relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        const DesignTemplatePtr d = CreateNewDesign(kind);
        d->key = key;
        ASSERT_TRUE(d->SaveAsPath(file));
    }
    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

} // namespace

TEST_F(DocumentQueueImport, LayoutsAndPlatesComeFromTheDesignFolderAndCompoundsAddTheirMembers)
{
    design("wal.des", DesignKindPackLayout, "LWAL");
    design("nokey.des", DesignKindPackLayout, QString());
    design("Schools/big.des", DesignKindPackLayout, "LBIG");
    design("Schools/Oak/blue.des", DesignKindPackPlate, "PBLUE");
    design("Schools/Elm/elm.des", DesignKindPackLayout, "LELM");
    write("designs/combo.xml",
          "<BrackmoorDesign Type=\"CompoundLayout\"><CompoundLayout Key=\"LCOMBO\">"
          "<Layout File=\"wal.des\"/><Layout File=\"Schools/big.des\"/><Layout File=\"wal.des\"/>"
          "</CompoundLayout></BrackmoorDesign>");
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPathMode(1);
    collection.SetSearchPaths({path("designs")});
    collection.Rescan(true);
    // Four layout files and the compound make five; the plate is not counted here. The layout
    // without a key is still counted.
    ASSERT_EQ(GetPackLayoutDesigns().GetCount(), 5);

    QueueImportSettings settings;
    // Column 1 holds the subject's Student ID, then come layout, plate and copies. Save stores the
    // settings for the import, which is not handed them directly.
    settings.uniqueField = QStringLiteral("Student ID");
    settings.item.number = 1;
    settings.layout.number = 2;
    settings.plate.number = 3;
    settings.copies.number = 4;
    settings.Save();
    write("queue.txt",
          "1001,wal,blue,2\n"
          "1001,big,,1\n"
          "1001,elm,,1\n"   // filed beside the job's folder, not along it
          "1001,nokey,,1\n" // no key: never offered
          "1001,combo,,3\n");

    CTheDocument doc;
    ASSERT_TRUE(doc.NewJob());
    DetailsDefinitions definitions;
    definitions.Items.Add(field("SID", "Student ID"));
    doc.SetDetailsDefinitions(definitions);
    ItemRecord subject;
    subject.id = CObjectID("S1");
    subject.values.SetValue("SID", QStringLiteral("1001"));
    doc.Items().Add(subject);
    // The job's design folder. The designs' root, Schools and Schools/Oak lie along it, so wal,
    // big and blue are found; Schools/Elm does not.
    doc.m_attributeTexts[1] = QStringLiteral("Schools/Oak");

    prompt.queueFile(path("queue.txt"));
    doc.OnImportQueueFile();

    CPrintQueues& queues = doc.GetPrintQueues();
    // Copies are added up per pair, so the result does not depend on how many entries the import
    // made.
    std::map<std::pair<QString, QString>, int> copies; // (layout, plate) -> copies
    for (const QueueEntry& entry : queues.GetQueueEntries(queues.GetCurrentQueueId())) {
        EXPECT_EQ(entry.itemId.text(), "S1");
        copies[{entry.packCopies.layoutId.text(), entry.packCopies.plateId.text()}] += entry.packCopies.copies;
    }
    // The compound names wal twice and big once. Three copies of it give 2 * 3 = 6 of LWAL and 3
    // of LBIG, on top of the one LBIG from its own line. LWAL with a plate is a pair of its own.
    const std::map<std::pair<QString, QString>, int> expected = {
        {{"LWAL", "PBLUE"}, 2},
        {{"LBIG", ""}, 1 + 3}, // the compound's member, three copies of the layout
        {{"LWAL", ""}, 2 * 3},
    };
    EXPECT_EQ(copies, expected);
    ASSERT_FALSE(prompt.messages().empty());
    // The two lines left out are those for elm and nokey. The text has a dash outside ASCII, hence
    // fromUtf8.
    EXPECT_TRUE(prompt.messages().back().text.contains(QString::fromUtf8("(unknown or not unique): 2 (lines 3–4)")))
        << prompt.messages().back().text.toStdString();
    ASSERT_TRUE(doc.CloseJob());
}
