/*
 * Checks how a job file's composite, tweak and group sections survive being opened and saved. Most
 * tests write raw bytes into a stream of a job on disk, open it with CTheDocument, save, and
 * compare the streams byte for byte; the member test works on a document in memory alone. Expected
 * bytes are in little-endian order, so the hex 0001 is the version word 0x0100 and 1001 is 0x0110.
 * Edits to a stream count only for a later open, and a document's changes show in the streams only
 * after SaveJob.
 */
#include "JobFiles.h"
#include "JobFolderTest.h"
#include "document/Document.h"

#include "foundation/Archive.h"
#include "foundation/Options.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ObjectFactory.h"
#include "platform/ui/UserPrompt.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SectionsTest : public JobFolderTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT inside a called function returns from that function only; the wrapper
        // stops the set-up here as well, so no test runs on a half-made job.
        ASSERT_NO_FATAL_FAILURE(JobFolderTest::SetUp());
        file = dir.filePath("job.qrx");
        ASSERT_NO_FATAL_FAILURE(makeJob(file));
    }

    // Both helpers are given just the job's path and know nothing of an open document.
    QByteArray streamBytes(const QStringList& path) { return jobfiles::streamBytes(file, path); }
    void putStream(const QStringList& path, const QByteArray& bytes) { jobfiles::putStream(file, path, bytes); }

    QString file;
};

// Builds a tweaks section with one record, keyed "17", whose first map names "Title" twice and
// whose second map is empty. The reader has to cope with the duplicate name.
QByteArray tweaksStream()
{
    vek::ArchiveMemory a;
    a.WriteWord(0x0100);
    a.WriteWord(0x0100);
    a.WriteLong(1);
    a.WriteWord(0x0100);
    WriteArchiveString(a, "17");
    WriteArchiveString(a, "");
    a.WriteLong(2); // first map
    for (const char* name : {"Title", "Title"}) {
        WriteArchiveString(a, name);
        a.WriteLong(vekImage::VekUnitRelative);
        // Five doubles follow the unit in the order of TVekFrame's fields, so the third, 0.5, is
        // the width the round-trip test looks for.
        for (double v : {0.1, 0.2, 0.5, 0.25, 0.0})
            a.WriteDouble(name[0] == 'T' ? v : 0);
    }
    a.WriteLong(0); // second map
    return a.ToByteArray();
}

} // namespace

TEST_F(SectionsTest, CompositeSectionsOfAJobWithoutComposites)
{
    // An "@Tweaks" left from an earlier save is removed when the job has no tweaks.
    putStream({"#Composite", "@Tweaks"}, QByteArray::fromHex("0001000100000000"));
    {
        // The inner scope destroys the document before the streams are read back from the file.
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_TRUE(doc.CompositeTweakTable().empty());
        ASSERT_TRUE(doc.SaveJob());
    }
    EXPECT_EQ(streamBytes({"#Composite", "@List"}).toHex(), QByteArray("0001000100000000"));
    EXPECT_TRUE(streamBytes({"#Composite", "@Tweaks"}).isNull());
    // A job without groups still gets its section: version 0x0110, list version, zero count.
    EXPECT_EQ(streamBytes({"#Group", "@List"}).toHex(), QByteArray("1001000100000000"));
}

TEST_F(SectionsTest, NewerSectionsAreKeptByteForByte)
{
    // The version words read as 0x0200, 0x0300 and 0x0200, above the 0x0100 and 0x0110 used
    // elsewhere here. The bytes after them are filler, not a valid section, so they can come back
    // unchanged only if the save copies them whole.
    const QByteArray newerList = QByteArray::fromHex("0002deadbeef");
    const QByteArray newerTweaks = QByteArray::fromHex("0003cafe");
    const QByteArray newerGroups = QByteArray::fromHex("0002aabbccdd");
    putStream({"#Composite", "@List"}, newerList);
    putStream({"#Composite", "@Tweaks"}, newerTweaks);
    putStream({"#Group", "@List"}, newerGroups);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_EQ(doc.GetCompositesList().GetCount(), 0);
        EXPECT_EQ(doc.GetGroupsList().GetCount(), 0);
        // The user is told what is missing from the session, in one box, and may still save.
        EXPECT_FALSE(doc.IsReadOnly());
        // An ASSERT, because front() on an empty list of messages would be undefined.
        ASSERT_EQ(prompt.messages().size(), 1u);
        const QString text = prompt.messages().front().text;
        for (const char* section : {"\"#Composite/@List\"): written by a newer version",
                                    "\"#Composite/@Tweaks\"): written by a newer version",
                                    "\"#Group/@List\"): written by a newer version"})
            EXPECT_TRUE(text.contains(QLatin1String(section))) << text.toStdString();
        ASSERT_TRUE(doc.SaveJob());
    }
    EXPECT_EQ(streamBytes({"#Composite", "@List"}), newerList);
    EXPECT_EQ(streamBytes({"#Composite", "@Tweaks"}), newerTweaks);
    EXPECT_EQ(streamBytes({"#Group", "@List"}), newerGroups);
}

TEST_F(SectionsTest, TweaksRoundTripAndApplyByExactName)
{
    putStream({"#Composite", "@Tweaks"}, tweaksStream());
    // The composites list is empty, so record "17" belongs to no listed composite; it must still
    // load and be saved again.
    putStream({"#Composite", "@List"}, QByteArray::fromHex("0001000100000000"));
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    ASSERT_EQ(doc.CompositeTweakTable().size(), 1u);
    const auto& tweaks = doc.CompositeTweakTable().begin()->second;
    ASSERT_EQ(tweaks.first.size(), 1u); // the repeated name keeps its first frame
    EXPECT_DOUBLE_EQ(tweaks.first.at("Title").width, 0.5);

    auto composite = std::make_shared<vekImage::Composite>();
    auto title = std::make_shared<vekImage::Composite>();
    auto other = std::make_shared<vekImage::Composite>();
    // Both items start with width 1, so a width of 0.5 afterwards can only come from the tweak.
    const vekImage::TVekFrame original{vekImage::VekUnitRelative, 0, 0, 1, 1, 0};
    composite->Add(com::Variant(), "Title", original, vekImage::ContentPlacement::fillsItem(), title);
    composite->Add(com::Variant(), "title", original, vekImage::ContentPlacement::fillsItem(), other);
    doc.ApplyCompositeTweaks("17", composite, nullptr);
    EXPECT_DOUBLE_EQ(composite->GetItemFrame(com::Variant::fromI4(0)).width, 0.5);
    EXPECT_DOUBLE_EQ(composite->GetItemFrame(com::Variant::fromI4(1)).width, 1.0); // names match exactly

    ASSERT_TRUE(doc.SaveJob());
    doc.CloseJob();
    // One entry takes 50 bytes: a length byte, 5 letters, a 4-byte unit and five 8-byte doubles.
    EXPECT_EQ(streamBytes({"#Composite", "@Tweaks"}).size(), tweaksStream().size() - (1 + 5 + 4 + 5 * 8)); // the repeated "Title" is gone
}

// Traces the member lists in order: the empty id brings in 1, 2, 3 and 4, folder 10 adds nothing
// new, 99 changes nothing, folder 11 takes out 3, and the last list takes out 4. That leaves 1 and
// 2.
TEST_F(SectionsTest, CompositeMembersFollowItsFoldersAndSubjects)
{
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    for (const char* id : {"1", "2", "3", "4"}) {
        ItemRecord item;
        item.id = CObjectID(id);
        item.label = QString("Subject %1").arg(id);
        doc.Items().Add(item);
    }
    for (const char* id : {"10", "11"}) {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = QString("Folder %1").arg(id);
        doc.Folders().Add(folder);
    }
    // The folder comes first here, while the folder tree and the group links in the next test take
    // the child first.
    doc.FolderSubjects().Link("10", "1");
    doc.FolderSubjects().Link("10", "2");
    doc.FolderSubjects().Link("11", "3");
    MatchRow row;
    row.id = CObjectID("m1");
    row.number = 1;
    row.entry.kind = 1;
    // Only subject 1 has a match row, which leaves 2 as the one unmatched member.
    row.entry.subjectId = CObjectID("1");
    doc.MatchTable().AddRow(row);

    CComposite composite;
    composite.name = "Class 1";
    composite.items.lists[0].push_back("");    // every subject of the job
    composite.items.lists[0].push_back("10");  // its subjects again: each is a member once
    composite.items.lists[1].push_back("99");  // names no subject
    composite.items.lists[2].push_back("11");  // its subjects leave again
    composite.items.lists[3].push_back("4");
    composite.items.set2.GetForWrite().insert("10");
    doc.GetCompositesList().Put("c1", composite);

    const auto subjects = doc.BuildCompositeSubjects("c1");
    EXPECT_EQ(subjects.members, (std::vector<QString>{"1", "2"}));
    EXPECT_EQ(subjects.unmatched, (std::vector<QString>{"2"}));
    EXPECT_EQ(subjects.named, (std::vector<QString>{"1", "2"}));
    EXPECT_EQ(doc.GetCompositeName("c1"), "Class 1");
    // An unknown composite id is an error, not an empty result.
    EXPECT_THROW(doc.BuildCompositeSubjects("nope"), CMyException);
}

// Covers the three cases of the upgrade: several groups sharing a folder (C), one group alone in
// its folder (D), and a group with the name "GROUP" (E).
TEST_F(SectionsTest, OlderGroupsGetAFolderEach)
{
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    auto addFolder = [&](const char* id, const char* name, const char* parent) {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = name;
        doc.Folders().Add(folder);
        if (parent)
            doc.FolderTree().Link(id, parent);
    };
    addFolder("A", "Top", nullptr);
    addFolder("B", "Middle", "A");
    addFolder("C", "Class", "B");
    addFolder("D", "Single", "A");
    addFolder("E", "Generic", "A");
    auto addGroup = [&](const char* id, const char* name, const char* folder) {
        GroupRecord group;
        group.name = name;
        doc.GetGroupsList().Add(id, group);
        doc.GetGroupLinks().Link(id, folder);
    };
    addGroup("g1", "Choir", "C");
    addGroup("g2", "Band", "C");
    addGroup("g3", "Team", "C");
    addGroup("g4", "Chess club", "D");
    addGroup("g5", "GROUP", "E");
    EXPECT_EQ(doc.GetGroupFolderText("g1"), "Top, Middle, Class");
    ASSERT_TRUE(doc.SaveJob());
    doc.CloseJob();

    // Make the stored section look as an older program wrote it.
    QByteArray list = streamBytes({"#Group", "@List"});
    // Turns the version word from 0x0110 into 0x0100 and leaves the rest of the section alone, so
    // the next open takes the path for older jobs.
    list[0] = 0x00;
    list[1] = 0x01;
    putStream({"#Group", "@List"}, list);

    ASSERT_TRUE(doc.OpenJobFile(file, false));
    // Five folders were made above; g1, g2 and g3 each gain one of their own, beside C under B,
    // and C is left without groups.
    EXPECT_EQ(doc.Folders().GetCount(), 5 + 3);
    EXPECT_TRUE(doc.GetGroupLinks().GetChildren("C").empty());
    for (const char* group : {"g1", "g2", "g3"}) {
        const QString folder = doc.FindGroupFolder(group);
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_NE(folder, "C");
        EXPECT_EQ(doc.GetGroupFolderName(group), doc.GetGroup(group).name);
        EXPECT_EQ(doc.FolderTree().GetParent(folder), "B");
    }
    // A group alone in its folder needs no new one: D takes the name of its group, while E keeps
    // its own because "GROUP" does not replace it.
    EXPECT_EQ(doc.Folders().Get("D").name, "Chess club");
    EXPECT_EQ(doc.Folders().Get("E").name, "Generic");
    ASSERT_TRUE(doc.SaveJob());
    doc.CloseJob();
    // The save writes version 0x0110 again, which is what keeps the next open from adding folders
    // a second time.
    EXPECT_EQ(streamBytes({"#Group", "@List"}).left(2).toHex(), QByteArray("1001"));
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_EQ(doc.Folders().GetCount(), 8); // no second migration
}
