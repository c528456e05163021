// A job with every section this program writes goes through save and open unchanged, its file
// reads in another implementation of the compound format, and neither a killed nor a failed save
// costs the job that was on disk before.
#include "JobFiles.h"
#include "JobFolderTest.h"
#include "TestFields.h"
#include "document/Document.h"

#include "foundation/Archive.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "_common/include/PictureRatios.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"
#include "details/DetailsValues.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <csignal>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

using namespace jobfiles;

namespace {

// The stored form of anything with a Write(Archive&) member.
template <class T>
QByteArray stored(const T& object)
{
    vek::ArchiveMemory archive;
    object.Write(archive);
    return archive.ToByteArray();
}

QByteArray storedTweaks(const std::map<CObjectID, CTheDocument::CompositeTweaks>& table)
{
    vek::ArchiveMemory a;
    auto writeMap = [&](const CTheDocument::TweakMap& map) {
        a.WriteLong(std::int32_t(map.size()));
        for (const auto& [key, frame] : map) {
            a.WriteLong(std::int32_t(key.size()));
            a.WriteBytes(key.constData(), std::uint32_t(key.size()));
            a.WriteLong(frame.units);
            for (double v : {frame.x, frame.y, frame.width, frame.height, frame.rotation})
                a.WriteDouble(v);
        }
    };
    for (const auto& [id, tweaks] : table) {
        WriteArchiveString(a, id.text());
        writeMap(tweaks.first);
        writeMap(tweaks.second);
    }
    return a.ToByteArray();
}

QByteArray storedAspectRatios(const AspectRatios& set)
{
    vek::ArchiveMemory a;
    WriteAspectRatios(a, set);
    return a.ToByteArray();
}

// What a subjects or folders stream holds: the section word, then the collection.
template <class T>
QByteArray sectionStream(const T& object)
{
    vek::ArchiveMemory a;
    a.WriteWord(0x0100);
    object.Write(a);
    return a.ToByteArray();
}

class RoundTripTest : public JobFolderTest {
protected:

    // Every collection of the document as stored bytes, by name, so that a difference names
    // the collection it is in.
    static std::map<std::string, QByteArray> collections(CTheDocument& doc)
    {
        std::map<std::string, QByteArray> out;
        out["definitions"] = stored(doc.GetDetailsDefinitions());
        out["file values"] = stored(doc.FileValues());
        out["file details"] = stored(doc.FileDetails());
        out["folders"] = stored(doc.Folders());
        out["subjects"] = stored(doc.Items());
        out["folder tree"] = stored(doc.FolderTree());
        out["images folder"] = stored(doc.ImagesFolder());
        out["folder image"] = stored(doc.FolderImage());
        out["folder subjects"] = stored(doc.FolderSubjects());
        out["subjects home"] = stored(doc.SubjectsHome());
        out["relationships"] = stored(doc.Relationships());
        out["groups folder"] = stored(doc.GroupsFolder());
        out["composites links"] = stored(doc.CompositesLinks());
        out["match"] = stored(doc.MatchTable());
        out["groups"] = stored(doc.GetGroupsList());
        out["composites"] = stored(doc.GetCompositesList());
        out["tweaks"] = storedTweaks(doc.CompositeTweakTable());
        out["graphics"] = stored(doc.GetGraphics());
        out["graphic links"] = stored(doc.GetGraphicLinks());
        out["masks"] = stored(doc.GetMasks());
        out["mask links"] = stored(doc.GetMaskLinks());
        out["backgrounds"] = stored(doc.GetBackgrounds());
        out["background links"] = stored(doc.GetBackgroundLinks());
        out["notes"] = doc.GetNotes().toUtf8();
        QByteArray texts;
        for (const QString& text : doc.m_attributeTexts)
            texts += text.toUtf8() + '\0';
        out["attribute texts"] = texts;
        out["aspect ratios"] = storedAspectRatios(doc.GetImageDefaults());
        return out;
    }
};

} // namespace

TEST_F(RoundTripTest, EverySectionSurvivesSaveAndOpen)
{
    const QString file = path("full.qrx");
    std::map<std::string, QByteArray> before;
    QByteArray subjectsStream, foldersStream;
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        fillJob(doc);
        before = collections(doc);
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
        EXPECT_FALSE(doc.IsDirty());
        // Saving changes none of the collections it writes.
        EXPECT_EQ(collections(doc), before);
        subjectsStream = sectionStream(doc.Items());
        foldersStream = sectionStream(doc.Folders());
        ASSERT_TRUE(doc.CloseJob());
    }
    ASSERT_GT(before["tweaks"].size(), 0);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        const auto after = collections(doc);
        for (const auto& [name, bytes] : before) {
            ASSERT_TRUE(after.count(name));
            EXPECT_EQ(after.at(name).toHex(), bytes.toHex()) << name;
        }
        EXPECT_EQ(doc.GetImageDefaults(), [&] {
            AspectRatios expected;
            vek::ArchiveMemory a(before["aspect ratios"].data(), std::uint32_t(before["aspect ratios"].size()));
            ReadAspectRatios(a, expected);
            return expected;
        }());
        EXPECT_FALSE(doc.GetFolderText("C1").isEmpty());
        EXPECT_EQ(doc.FindSubjectHome("5"), "C2");
        EXPECT_EQ(doc.GetRelationName("1", "2"), "Sibling");
        // A second save of the unchanged job writes the same collections again.
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
        CTheDocument again;
        ASSERT_TRUE(again.OpenJobFile(file, false));
        EXPECT_EQ(collections(again), before);
    }

    QString error;
    const QString listing = olefileListing(file, {"@Details/@Subjects/@List", "@Details/@Folders/@List"}, &error);
    if (listing.isEmpty())
        GTEST_SKIP() << "olefile is not available: " << error.toStdString();
    const QStringList expected = {
        "#Composite", "#Composite/@List", "#Composite/@Tweaks", "#Group", "#Group/@List", "@Attributes",
        "@Backgrounds", "@Backgrounds/@Links", "@Backgrounds/@List", "@Details", "@Details/@Attributes", "@Details/@File", "@Details/@Folders", "@Details/@Folders/@Links",
        "@Details/@Folders/@Links#Composites", "@Details/@Folders/@Links#FolderImage",
        "@Details/@Folders/@Links#Groups", "@Details/@Folders/@Links#ImagesFolder",
        "@Details/@Folders/@Links#Subjects", "@Details/@Folders/@Links#SubjectsHome",
        "@Details/@Folders/@Links#SubjectsRelationships", "@Details/@Folders/@List", "@Details/@Match",
        "@Details/@Match/@Table", "@Details/@Subjects", "@Details/@Subjects/@List", "@Graphics", "@Graphics/-LOGO", "@Graphics/@Links",
        "@Graphics/@List", "@Header", "@Images-Group", "@Images-Group/@ICM", "@Images-Group/@List", "@Images-Individual",
        "@Images-Individual/@ICM", "@Images-Individual/@List", "@Masks", "@Masks/@Links", "@Masks/@List", "@Notes", "@Usage",
        "@Details/@Subjects/@List " + md5(subjectsStream), "@Details/@Folders/@List " + md5(foldersStream)};
    EXPECT_EQ(listing.split('\n', Qt::SkipEmptyParts), expected) << listing.toStdString();
}

// A save writes only the sections whose collections changed since the job was opened or last
// saved; whatever way a collection changes, the next save must carry it to the file.
TEST_F(RoundTripTest, EveryKindOfChangeReachesTheFileAtTheNextSave)
{
    using Change = std::function<void(CTheDocument&, int round)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"subject value", [](CTheDocument& d, int r) { d.Items().Edit("7")->values.SetValue("FN", QStringLiteral("Edited %1").arg(r)); }},
        {"subject label", [](CTheDocument& d, int r) { d.Items().Edit("8")->label = QStringLiteral("Relabelled %1").arg(r); }},
        {"subject added", [](CTheDocument& d, int r) {
             ItemRecord item;
             item.id = CObjectID(QString::number(100 + r));
             item.label = QStringLiteral("New %1").arg(r);
             d.Items().Add(item);
         }},
        {"folder name", [](CTheDocument& d, int r) { d.Folders().Edit("C1")->name = QStringLiteral("Renamed %1").arg(r); }},
        {"file value", [](CTheDocument& d, int r) { d.FileValues().SetValue("JN", std::int32_t(4711 + r)); }},
        {"folder tree", [](CTheDocument& d, int r) { d.FolderTree().Link("C4", r == 1 ? "G1" : "SCH"); }},
        {"images folder", [](CTheDocument& d, int r) { d.ImagesFolder().Link("IMG2", r == 1 ? "C2" : "C3"); }},
        {"folder image", [](CTheDocument& d, int r) { d.FolderImage().Link("C2", QStringLiteral("IMG%1").arg(r)); }},
        {"folder subjects", [](CTheDocument& d, int r) { d.FolderSubjects().Link("C3", QString::number(r)); }},
        {"subjects home", [](CTheDocument& d, int r) { d.SubjectsHome().Link("5", r == 1 ? "C1" : "C3"); }},
        {"relationships", [](CTheDocument& d, int r) {
             const QString name = QStringLiteral("Cousin %1").arg(r);
             d.Relationships().Add("4", QString::number(5 + r), &name);
         }},
        {"groups folder", [](CTheDocument& d, int r) { d.GroupsFolder().Link("GR2", r == 1 ? "C2" : "C3"); }},
        {"composites links", [](CTheDocument& d, int r) { d.CompositesLinks().Link("CM1", r == 1 ? "C4" : "C3"); }},
        {"match row", [](CTheDocument& d, int r) {
             MatchRow row;
             row.id = CObjectID(QStringLiteral("M%1").arg(10 + r));
             row.number = 10 + r;
             d.MatchTable().AddRow(row);
         }},
        {"match row edited", [](CTheDocument& d, int r) { d.MatchTable().Edit("M2")->poses = QStringLiteral("P%1").arg(r); }},
        {"group", [](CTheDocument& d, int r) { d.GetGroupsList().Edit("GR1")->name = QStringLiteral("Group %1").arg(r); }},
        {"composite", [](CTheDocument& d, int r) { d.GetCompositesList().Edit("CM2")->name = QStringLiteral("Comp %1").arg(r); }},
        {"composite members", [](CTheDocument& d, int r) {
             d.GetCompositesList().Edit("CM2")->items.lists[1].push_back(QString::number(r));
         }},
        {"tweaks", [](CTheDocument& d, int r) {
             d.CompositeTweakTable()[CObjectID("CM2")].first[QByteArray("Title")] =
                 vekImage::TVekFrame(vekImage::VekUnitRelative, 0.1 * r, 0.1, 0.5, 0.05, 0.0);
         }},
        {"notes", [](CTheDocument& d, int r) { d.SetNotes(QStringLiteral("Notes of round %1").arg(r)); }},
    };
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        fillJob(doc);
        prompt.queueFile(path("base.qrx"));
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const QString file = path(QStringLiteral("%1.qrx").arg(QLatin1String(name)).replace(' ', '-'));
        ASSERT_TRUE(QFile::copy(path("base.qrx"), file));
        std::map<std::string, QByteArray> expected;
        {
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, false));
            const auto opened = collections(doc);
            // Round 1 changes what the open read, round 2 what the first save wrote.
            for (int round = 1; round <= 2; ++round) {
                change(doc, round);
                doc.SetDirty();
                ASSERT_TRUE(doc.SaveJob());
            }
            expected = collections(doc);
            EXPECT_NE(expected, opened);
            ASSERT_TRUE(doc.CloseJob());
        }
        CTheDocument reopened;
        ASSERT_TRUE(reopened.OpenJobFile(file, false));
        const auto after = collections(reopened);
        for (const auto& [collection, bytes] : expected)
            EXPECT_EQ(after.at(collection).toHex().toStdString(), bytes.toHex().toStdString()) << collection;
    }
}

// A grid or a dialog keeps its editor of a subject or a folder across saves: an edit made
// through it after a save still reaches the file at the next one.
TEST_F(RoundTripTest, EditsThroughAnEditorKeptAcrossSavesAreSaved)
{
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        fillJob(doc);
        prompt.queueFile(path("kept.qrx"));
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(path("kept.qrx"), false));
        const RecordEditor<ItemRecord> subject = doc.Items().Edit("7");
        const RecordEditor<FolderRecord> folder = doc.Folders().Edit("C1");
        subject->label = QStringLiteral("First edit");
        folder->name = QStringLiteral("Room 1");
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        subject->values.SetValue("FN", QStringLiteral("Second edit"));
        folder->values.SetValue("RM", std::int32_t(12));
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    CTheDocument reopened;
    ASSERT_TRUE(reopened.OpenJobFile(path("kept.qrx"), false));
    EXPECT_EQ(reopened.Items().Get("7").label, QStringLiteral("First edit"));
    EXPECT_EQ(reopened.Items().Get("7").values.GetValue("FN"), com::Variant(QStringLiteral("Second edit")));
    EXPECT_EQ(reopened.Folders().Get("C1").name, QStringLiteral("Room 1"));
    EXPECT_EQ(reopened.Folders().Get("C1").values.GetValue("RM"), com::Variant(std::int32_t(12)));
}

// Saves after subject edits write the edits over what the file holds of the subjects (after an
// open too: EveryKindOfChangeReachesTheFileAtTheNextSave); a Save As to another file writes them
// whole there, and the saves after it go over that file. Each save reaches its file.
TEST_F(RoundTripTest, SubjectEditsSavedOverTheFileReachItAcrossSaveAs)
{
    using Edit = std::function<void(CTheDocument&)>;
    auto label = [](const char* id, const char* text) -> Edit {
        return [id, text](CTheDocument& d) { d.Items().Edit(id)->label = QString::fromUtf8(text); };
    };
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"a label of the same length", label("7", "Seven")},
        {"the same label again", label("7", "Sevan")},
        {"a longer label", label("3", "A label far longer than it was")},
        {"a value", [](CTheDocument& d) { d.Items().Edit("8")->values.SetValue("FN", QStringLiteral("Edited")); }},
        {"save as",
         [&](CTheDocument& d) {
             d.Items().Edit("2")->label = QStringLiteral("Moved");
             prompt.queueFile(path("over-moved.qrx"));
             ASSERT_TRUE(d.SaveJobAs());
         }},
        {"after the save as", label("7", "Seven")},
        {"a shorter label", label("3", "C")},
        {"a subject added",
         [](CTheDocument& d) {
             ItemRecord item;
             item.id = CObjectID("99");
             item.label = QStringLiteral("Added");
             d.Items().Add(item);
         }},
    };
    // A new job: its first save names its working file, and the saves after it go over that.
    CTheDocument doc;
    ASSERT_TRUE(doc.NewJob());
    fillJob(doc);
    prompt.queueFile(path("over.qrx"));
    ASSERT_TRUE(doc.SaveJob());
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        edit(doc);
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        // A copy of the file as the save left it, opened beside the job that holds it.
        const QString copy = path("over-copy.qrx");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(doc.GetJobPath(), copy));
        CTheDocument reopened;
        ASSERT_TRUE(reopened.OpenJobFile(copy, false));
        EXPECT_EQ(stored(reopened.Items()).toHex().toStdString(), stored(doc.Items()).toHex().toStdString());
    }
    ASSERT_TRUE(doc.CloseJob());
    // The first file kept what its last save gave it: the edit made for the Save As went to
    // the new file only.
    CTheDocument first;
    ASSERT_TRUE(first.OpenJobFile(path("over.qrx"), true));
    EXPECT_EQ(first.Items().Get("8").values.GetValue("FN"), com::Variant(QStringLiteral("Edited")));
    EXPECT_NE(first.Items().Get("2").label, QStringLiteral("Moved"));
    EXPECT_FALSE(first.Items().Contains("99"));
}

namespace {

constexpr int kGradeFolders = 30;

// The job's folders: "F", the subjects' home, and kGradeFolders more, each with its grade.
void addFolders(CTheDocument& doc)
{
    FolderRecord home;
    home.id = CObjectID("F");
    doc.Folders().Add(home);
    for (int g = 1; g <= kGradeFolders; ++g) {
        FolderRecord folder;
        folder.id = CObjectID(QStringLiteral("G%1").arg(g));
        folder.values.SetValue("GR", QStringLiteral("Grade %1").arg(g));
        doc.Folders().Add(folder);
    }
}

// Replaces the subjects of the job by count subjects whose labels start with prefix, each at
// home in folder "F", whose value "ST" becomes prefix: the folders list is written with them.
void setSubjects(CTheDocument& doc, int count, const QString& prefix)
{
    doc.Folders().Edit("F")->values.SetValue("ST", prefix);
    doc.Items().Clear();
    doc.SubjectsHome().Clear();
    for (int s = 1; s <= count; ++s) {
        ItemRecord item;
        item.id = CObjectID(QString::number(s));
        item.label = prefix + QString::number(s);
        item.values.SetValue("LN", QStringLiteral("Lastname of %1").arg(s));
        doc.Items().Add(item);
        doc.SubjectsHome().Link(item.id.text(), "F");
    }
    doc.ClearItemCaches();
    doc.SetDirty();
}

// The subject count of the job in file, after checking that every subject carries the label
// prefix of that count and has its home, that the home folder's "ST" is that prefix, and that
// the other folders keep their grades: a torn file would mix them or lose some.
int checkedSubjectCount(const QString& file, const std::map<int, QString>& prefixes)
{
    CTheDocument doc;
    EXPECT_TRUE(doc.OpenJobFile(file, false));
    const int count = doc.Items().GetCount();
    const auto prefix = prefixes.find(count);
    if (prefix == prefixes.end()) {
        ADD_FAILURE() << "unexpected subject count " << count;
        return count;
    }
    for (int i = 0; i < count; ++i) {
        const ItemRecord& item = doc.Items().GetAt(i);
        if (!item.label.startsWith(prefix->second) || doc.FindSubjectHome(item.id.text()) != "F") {
            ADD_FAILURE() << "subject " << item.id.text().toStdString() << " of a torn job";
            break;
        }
    }
    const FolderRecord* home = doc.Folders().Find("F");
    if (!home || home->values.GetValue("ST") != com::Variant(prefix->second))
        ADD_FAILURE() << "the home folder's state is not its subjects'";
    for (int g = 1; g <= kGradeFolders; ++g) {
        const FolderRecord* folder = doc.Folders().Find(QStringLiteral("G%1").arg(g));
        if (!folder || folder->values.GetValue("GR") != com::Variant(QStringLiteral("Grade %1").arg(g))) {
            ADD_FAILURE() << "folder G" << g << " of a torn job";
            break;
        }
    }
    return count;
}

// Whether file holds a job as New makes it: no subject and no folder.
bool isEmptyNewJob(const QString& file)
{
    CTheDocument doc;
    EXPECT_TRUE(doc.OpenJobFile(file, false));
    return doc.Items().GetCount() == 0 && doc.Folders().GetCount() == 0;
}

constexpr int kOldCount = 500;
constexpr int kNewCount = 2000;

// Saves a new job of kOldCount "old " subjects at home in folder "F" as file.
void saveOldJob(ui::ScriptedPrompt& prompt, const QString& file)
{
    CTheDocument doc;
    ASSERT_TRUE(doc.NewJob());
    addFolders(doc);
    setSubjects(doc, kOldCount, "old ");
    prompt.queueFile(file);
    ASSERT_TRUE(doc.SaveJob());
    ASSERT_TRUE(doc.CloseJob());
}

} // namespace

// A station killed (kill -9) at a random moment of its saves, after the job came to be in each
// way a job file does: the file always opens holding the old job or the new one, never a torn one.
TEST_F(RoundTripTest, KilledSaveLeavesTheOldOrTheNewJob)
{
    RUN_IN_A_FRESH_PROCESS();
    const QString source = path("source.qrx");
    ASSERT_NO_FATAL_FAILURE(saveOldJob(prompt, source));
    const std::map<int, QString> prefixes = {{kOldCount, "old "}, {kNewCount, "new "}};
    // A job of the old subjects in a new document, as New leaves it.
    const auto fillNew = [](CTheDocument& doc) {
        addFolders(doc);
        setSubjects(doc, kOldCount, "old ");
    };
    struct Way {
        const char* name;
        // Makes file the way a user does and leaves the document on it; false when it failed.
        std::function<bool(CTheDocument&, ui::ScriptedPrompt&, const QString& file)> make;
        // Killed while it makes the file over an old job the test puts there (which must then
        // stay whole), not only in the saves after.
        bool killedWhileMaking = false;
    };
    const Way ways[] = {
        {"reopened", [&](CTheDocument& doc, ui::ScriptedPrompt&, const QString& file) {
             return QFile::copy(source, file) && doc.OpenJobFile(file, false);
         }},
        {"new, named at once", [&](CTheDocument& doc, ui::ScriptedPrompt& p, const QString& file) {
             GetOptions().FileOnNew = true;
             p.queueFile(file);
             if (!doc.NewJob())
                 return false;
             fillNew(doc);
             return doc.SaveJob();
         }},
        {"new, named at once over an existing job", [&](CTheDocument& doc, ui::ScriptedPrompt& p, const QString& file) {
             GetOptions().FileOnNew = true; // over the old job the test put there
             p.queueFile(file);
             if (!doc.NewJob())
                 return false;
             fillNew(doc);
             return doc.SaveJob();
         }, true},
        {"new, then save as", [&](CTheDocument& doc, ui::ScriptedPrompt& p, const QString& file) {
             if (!doc.NewJob())
                 return false;
             fillNew(doc);
             p.queueFile(file);
             return doc.SaveJob();
         }},
        {"save as", [&](CTheDocument& doc, ui::ScriptedPrompt& p, const QString& file) {
             p.queueFile(file);
             return doc.OpenJobFile(source, false) && doc.SaveJobAs();
         }},
        {"save as over an existing job", [&](CTheDocument& doc, ui::ScriptedPrompt& p, const QString& file) {
             p.queueFile(file);
             return doc.OpenJobFile(source, false) && doc.SaveJobAs();
         }, true},
        {"close and compact, killed in it", [&](CTheDocument& doc, ui::ScriptedPrompt&, const QString& file) {
             return doc.OpenJobFile(file, false) && doc.CompactJobFile() && doc.OpenJobFile(file, false);
         }, true},
        {"new from file", [&](CTheDocument& doc, ui::ScriptedPrompt&, const QString& file) {
             return doc.NewJobFromFile(source, file);
         }},
        {"close and compact", [&](CTheDocument& doc, ui::ScriptedPrompt&, const QString& file) {
             return QFile::copy(source, file) && doc.OpenJobFile(file, false) && doc.CompactJobFile()
                 && doc.OpenJobFile(file, false);
         }},
    };

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int made = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (int round = 0; round < 3; ++round) {
            const QString file = path(QStringLiteral("killed%1.qrx").arg(++made));
            if (way.killedWhileMaking) {
                ASSERT_TRUE(QFile::copy(source, file));
            }
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // A failed assertion below leaves no child saving behind.
            struct Reaper {
                pid_t pid;
                ~Reaper()
                {
                    if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                        ::waitpid(pid, nullptr, 0);
                }
            } reaper{child};
            if (child == 0) {
                // The child saves the two states in turn until it is killed; it never returns
                // into the test framework.
                ::close(ready[0]);
                try {
                    CTheDocument doc;
                    if (way.make(doc, prompt, file)) {
                        const char byte = 'r';
                        (void)!::write(ready[1], &byte, 1);
                        for (int i = 0;; ++i) {
                            if (i % 2 == 0)
                                setSubjects(doc, kNewCount, "new ");
                            else
                                setSubjects(doc, kOldCount, "old ");
                            if (!doc.SaveJob())
                                break;
                            const char saved = 's';
                            (void)!::write(ready[1], &saved, 1);
                        }
                    }
                } catch (...) {
                }
                ::_exit(3);
            }
            ::close(ready[1]);
            char byte = 0;
            if (way.killedWhileMaking) {
                // Any moment from the start of the making on.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
            } else {
                ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not make the job";
                // The first save of a document is slower than the rest (it digests the program), so
                // the random moment is taken in the loop of whole-job saves that follows it.
                ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not save the job";
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
            }
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            reaper.pid = 0;
            ::close(ready[0]);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped saving on its own: " << WEXITSTATUS(status);
            if (way.killedWhileMaking && isEmptyNewJob(file))
                continue; // the new job as New leaves it, before it was filled
            checkedSubjectCount(file, prefixes);
            if (HasFailure())
                return;
        }
    }
}

namespace {

// A limit on how far files may grow. Whatever happens, the limit and the signal's handler are
// put back for the tests that follow.
struct FileSizeLimit {
    rlimit original{};
    void (*handler)(int) = SIG_DFL;
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &original);
        handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, handler);
    }
    // Files may grow no further than bytes, or without limit again.
    bool set(std::optional<qint64> bytes)
    {
        rlimit limit = original;
        if (bytes)
            limit.rlim_cur = rlim_t(*bytes);
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
};

} // namespace

TEST_F(RoundTripTest, FailedSaveKeepsTheJobOpenModifiedAndTheFileAsItWas)
{
    const QString file = path("failed.qrx");
    ASSERT_NO_FATAL_FAILURE(saveOldJob(prompt, file));
    const qint64 size = QFileInfo(file).size();
    ASSERT_GT(size, 0);

    // The file system refuses to let the file grow: the larger job cannot be written.
    FileSizeLimit fileSizeLimit;
    // With slack, the small sections still find room and only the subjects' stream fails.
    auto limitFileSize = [&](bool on, qint64 slack = 0) {
        return fileSizeLimit.set(on ? std::optional<qint64>(QFileInfo(file).size() + slack) : std::nullopt);
    };

    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "saved again without the limit" : "closed after the failure");
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        setSubjects(doc, kNewCount, "new ");
        // Sections written before the failing one: their writing is undone with the rest.
        doc.Folders().Edit("F")->name = QStringLiteral("Renamed");
        doc.SetNotes(QStringLiteral("Noted before the failure"));
        ASSERT_TRUE(limitFileSize(true, retry ? 16384 : 0));
        bool saved = false;
        bool threw = false;
        try {
            saved = doc.SaveJob();
        } catch (const std::exception&) {
            threw = true;
        }
        ASSERT_TRUE(limitFileSize(false));
        EXPECT_FALSE(saved);
        EXPECT_TRUE(threw);
        EXPECT_TRUE(doc.IsJobOpen());
        EXPECT_TRUE(doc.IsDirty());
        EXPECT_EQ(doc.Items().GetCount(), kNewCount);
        if (retry) {
            // The collections in memory are whole, so a later save writes all of them.
            ASSERT_TRUE(doc.SaveJob());
            EXPECT_FALSE(doc.IsDirty());
        }
        ASSERT_TRUE(doc.CloseJob());
        EXPECT_EQ(checkedSubjectCount(file, {{kOldCount, "old "}, {kNewCount, "new "}}), retry ? kNewCount : kOldCount);
        CTheDocument reopened;
        ASSERT_TRUE(reopened.OpenJobFile(file, false));
        EXPECT_EQ(reopened.Folders().Edit("F")->name, retry ? QStringLiteral("Renamed") : QString());
        EXPECT_EQ(reopened.GetNotes(), retry ? QStringLiteral("Noted before the failure") : QString());
    }

    // The command frame reports the failure and keeps the job as it was.
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    setSubjects(doc, kNewCount * 2, "new ");
    ASSERT_TRUE(limitFileSize(true));
    doc.OnCommand(ID_FILE_SAVE);
    ASSERT_TRUE(limitFileSize(false));
    ASSERT_FALSE(prompt.messages().empty());
    EXPECT_FALSE(prompt.messages().back().text.isEmpty());
    EXPECT_TRUE(doc.IsJobOpen());
    EXPECT_TRUE(doc.IsDirty());
}

// A save of a few subject edits that fails part way (the disk is full) leaves the file as it
// was, and the job can still be saved once there is room: the next save writes every edit made
// since the last one that reached the file.
TEST_F(RoundTripTest, SubjectEditsOfAFailedSaveReachTheFileAtTheNextSave)
{
    const QString file = path("over-failed.qrx");
    ASSERT_NO_FATAL_FAILURE(saveOldJob(prompt, file));
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    const QByteArray before = stored(doc.Items());
    // Every subject after the first edit moves: more than the file's free room.
    doc.Items().Edit("10")->label = QStringLiteral("A label much longer than the one it had");
    doc.Items().Edit("400")->label = QStringLiteral("old 4x0");
    doc.SetDirty();
    FileSizeLimit fileSizeLimit;
    ASSERT_TRUE(fileSizeLimit.set(QFileInfo(file).size()));
    bool saved = true;
    try {
        saved = doc.SaveJob();
    } catch (const std::exception&) {
        saved = false;
    }
    ASSERT_TRUE(fileSizeLimit.set(std::nullopt));
    EXPECT_FALSE(saved);
    {
        // The file holds the job as it was opened (read from a copy: the job holds the file).
        const QString copy = path("over-failed-copy.qrx");
        ASSERT_TRUE(QFile::copy(file, copy));
        CTheDocument opened;
        ASSERT_TRUE(opened.OpenJobFile(copy, false));
        EXPECT_EQ(stored(opened.Items()).toHex().toStdString(), before.toHex().toStdString());
    }

    doc.Items().Edit("20")->label = QStringLiteral("old 2x");
    doc.SetDirty();
    ASSERT_TRUE(doc.SaveJob());
    doc.Items().Edit("30")->label = QStringLiteral("old 3x");
    doc.SetDirty();
    ASSERT_TRUE(doc.SaveJob());
    const QByteArray expected = stored(doc.Items());
    ASSERT_TRUE(doc.CloseJob());
    CTheDocument reopened;
    ASSERT_TRUE(reopened.OpenJobFile(file, false));
    EXPECT_EQ(stored(reopened.Items()).toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(reopened.Items().Get("10").label, QStringLiteral("A label much longer than the one it had"));
    EXPECT_EQ(reopened.Items().Get("400").label, QStringLiteral("old 4x0"));
}
