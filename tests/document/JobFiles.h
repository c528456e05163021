// Job files for the document tests: a job filled with something of each kind every section
// stores, the streams of a job file read and written below the document, and the view of
// another reader of the compound format (olefile).
#pragma once

#include "TestFields.h"
#include "document/Document.h"
#include "foundation/Archive.h"
#include "_common/include/PictureRatios.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"
#include "details/DetailsTags.h"
#include "details/DetailsValues.h"
#include "details/ImagesList.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/ItemsSort.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "joblists/GraphicImage.h"
#include "joblists/PictureLists.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace jobfiles {

// Fills every section of an open job with something of each kind it stores.
inline void fillJob(CTheDocument& doc)
{
    DetailsDefinitions definitions;
    definitions.File.Add(field("JN", "Job number", FieldTypeInteger));
    definitions.Folders.Add(field("RM", "Room", FieldTypeInteger));
    definitions.Folders.Add(field("TC", "Teacher", FieldTypeText));
    definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
    definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
    definitions.Items.Add(field("HT", "Height", FieldTypeReal));
    definitions.Items.Add(field("", "Without id", FieldTypeYesNo)); // gets one on the way in
    definitions.Images.Add(field("PS", "Pose", FieldTypeText));
    definitions.Images.Add(field("LG", "Logo", FieldTypeGraphic));
    // The patterns name fields by label, not by id: {Room} matches the field RM, {Lastname} and
    // {Firstname} match LN and FN. A label changed above has to change here too.
    definitions.FolderTags.SetSlot(DetailsTags::kPatternSlot, 0, "{Room}");
    definitions.ItemTags.SetSlot(DetailsTags::kPatternSlot, 0, "{Lastname}, {Firstname}");
    definitions.ImageTags.SetSlot(2, 3, "image tag");
    doc.SetDetailsDefinitions(definitions);
    doc.FileValues().SetValue("JN", std::int32_t(4711));
    doc.FileDetails().fields.Add(field("OW", "Own", FieldTypeText));
    doc.FileDetails().values.SetValue("OW", QStringLiteral("job's own"));

    // A school with two classes in each of two grades.
    const char* folderIds[] = {"SCH", "G1", "G2", "C1", "C2", "C3", "C4"};
    // SectionFaultsTest counts these seven folders and builds lists of the same ids itself, so an
    // id added or dropped here has to follow there.
    for (const char* id : folderIds) {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = QStringLiteral("Folder %1").arg(QLatin1String(id));
        // The value is the character code of the id's second character, not its digit: 'C' gives
        // 67 for SCH, and '1' gives 49 for both G1 and C1.
        folder.values.SetValue("RM", std::int32_t(id[1]));
        folder.values.SetValue("TC", QStringLiteral("Teacher ä %1").arg(QLatin1String(id)));
        if (id[0] == 'C') {
            folder.details.fields.Add(field("CAP", "Captain", FieldTypeText));
            folder.details.values.SetValue("CAP", QStringLiteral("cap"));
        }
        doc.Folders().Add(folder);
    }
    // The child comes first and the parent second: the grades hang below SCH, C1 and C2 below G1,
    // C3 and C4 below G2.
    doc.FolderTree().Link("G1", "SCH");
    doc.FolderTree().Link("G2", "SCH");
    doc.FolderTree().Link("C1", "G1");
    doc.FolderTree().Link("C2", "G1");
    doc.FolderTree().Link("C3", "G2");
    doc.FolderTree().Link("C4", "G2");
    for (int n = 1; n <= 2; ++n) {
        ImageRecord image;
        image.id = CObjectID(QStringLiteral("IMG%1").arg(n));
        image.number = n;
        image.name = QStringLiteral("IMG_%1.JPG").arg(n);
        image.values.SetValue("PS", QStringLiteral("pose %1").arg(n));
        // IMG2 stays without a logo, so an image with its graphic field unset is stored too. The
        // text LOGO is the id under which the graphic is set and linked below.
        if (n == 1)
            image.values.SetValue("LG", QStringLiteral("LOGO"));
        doc.FindImage(CTheDocument::kIndividualImages).Add(image);
    }
    // A graphic named by an image, a mask and a background linked to the images.
    auto logo = vekImage::Bitmap::create();
    logo->create(40, 20, 24);
    // LOGO, MK1 and BG1 are the one graphic, mask and background put in here. SectionFaultsTest
    // counts them and stores pictures under -MK1 and -BG1, so further entries or other ids change
    // what it expects.
    doc.SetGraphicFile("LOGO", CGraphicImage(logo, 0x00FFFFFF), nullptr);
    doc.GetGraphicLinks().Link("IMG1", "LOGO");
    doc.GetMasks().Set("MK1", PictureRecord{QStringLiteral("oval"), QStringLiteral("second"), 3});
    doc.GetMaskLinks().Link("IMG1", "MK1");
    doc.GetBackgrounds().Set("BG1", PictureRecord{QStringLiteral("sky"), QString(), 0});
    doc.GetBackgroundLinks().Link("IMG2", "BG1");
    doc.ImagesFolder().Link("IMG1", "C1");
    doc.ImagesFolder().Link("IMG2", "C1");
    // This table runs from folder to image, the other way round from ImagesFolder above: C1 holds
    // both images but names IMG1 alone.
    doc.FolderImage().Link("C1", "IMG1");

    for (int s = 1; s <= 40; ++s) {
        ItemRecord item;
        item.id = CObjectID(QString::number(s));
        item.label = QStringLiteral("Subject %1").arg(s);
        item.values.SetValue("LN", QStringLiteral("Last%1").arg(s % 7));
        item.values.SetValue("FN", QStringLiteral("First%1").arg(s));
        item.values.SetValue("HT", 1.25 + s);
        item.retouch = s % 5 == 0;
        item.extraFlag = s % 3 == 0;
        item.extraText = s == 2 ? QStringLiteral("carried") : QString();
        if (s == 7) {
            item.details.fields.Add(field("NT", "Note", FieldTypeText));
            item.details.values.SetValue("NT", QStringLiteral("own note"));
        }
        doc.Items().Add(item);
        // The remainder runs 1, 2, 3, 0, so subject 1 lives in C2, 3 in C4 and 4 in C1: ten
        // subjects a class. The group of C1 below names subject 4, which is one of its own.
        const QString home = QStringLiteral("C%1").arg(1 + s % 4);
        doc.SubjectsHome().Link(item.id.text(), home);
        doc.FolderSubjects().Link(home, item.id.text());
        // Subjects 10, 20, 30 and 40 are listed in the school as well, which gives them two
        // folders but still one home.
        if (s % 10 == 0)
            doc.FolderSubjects().Link("SCH", item.id.text());
    }
    const QString sibling = QStringLiteral("Sibling");
    doc.Relationships().Add("1", "2", &sibling);
    doc.Relationships().Add("2", "1", &sibling);
    doc.Relationships().Add("3", "1", nullptr);

    for (int r = 1; r <= 3; ++r) {
        MatchRow row;
        row.id = CObjectID(QStringLiteral("M%1").arg(r));
        row.number = r;
        // Rows 1 and 2 refer to the subjects 1 and 2. Row 3 has kind 0 and an empty id, so a row
        // with no subject behind it is stored as well.
        row.entry.kind = r == 3 ? 0 : 1;
        row.entry.subjectId = r == 3 ? CObjectID() : CObjectID(QString::number(r));
        row.entry.text = QStringLiteral("entry %1").arg(r);
        row.flags = r == 1 ? MatchRow::kChosenMatch : 0;
        row.poses = QStringLiteral("A\tB");
        doc.MatchTable().AddRow(row);
    }
    doc.MatchTable().SetFlag(true);

    GroupRecord group;
    group.name = QStringLiteral("Class C1 group");
    group.images.rows.push_back({CObjectID("IMG1"), QStringLiteral("t"), CObjectID("IMG2")});
    CGroupNames::Row names;
    names.label = QStringLiteral("Front row");
    names.value = 3;
    names.entries = {{CGroupNames::Entry::Subject, QString(), CObjectID("4")},
                     {CGroupNames::Entry::Typed, QStringLiteral("Mrs Teacher"), CObjectID()},
                     {CGroupNames::Entry::Unnamed, QString(), CObjectID()}};
    group.names.rows.push_back(names);
    group.copies.mode = CGroupCopies::PerFolderSubject;
    group.copies.extraCopies = 2;
    group.designKey = CObjectID("GD1");
    group.value = 9;
    group.values.SetValue("RM", std::int32_t(12));
    doc.GetGroupsList().Add("GR1", group);
    doc.GetGroupsList().Add("GR2", GroupRecord());
    doc.GroupsFolder().Link("GR1", "C1");

    for (int c = 1; c <= 3; ++c) {
        CComposite composite;
        composite.name = QStringLiteral("Composite %1").arg(c);
        // Composite 1 gets C1 in the first list, 21 in the second and 31 in the fourth. Nothing is
        // put in the third, so a gap between filled lists is stored too.
        composite.items.lists[0].push_back(QStringLiteral("C%1").arg(c));
        composite.items.lists[1].push_back(QStringLiteral("%1").arg(c + 20));
        composite.items.lists[3].push_back(QStringLiteral("%1").arg(c + 30));
        composite.items.SetName(QStringLiteral("C%1").arg(c), QStringLiteral("Folder C%1").arg(c));
        composite.settings.keys[0].kind = CItemsSort::SubjectKey;
        composite.settings.keys[0].field = QStringLiteral("Lastname");
        composite.settings.settingValue = std::uint32_t(c % 3);
        composite.designs.designKey = CObjectID("CD1");
        composite.designs.secondKey = c == 2 ? QStringLiteral("second") : QString();
        composite.designs.key3 = CObjectID("BLK");
        composite.value = std::uint32_t(c);
        composite.flags = std::uint16_t(c);
        composite.values.SetValue("TC", QStringLiteral("value %1").arg(c));
        const QString id = QStringLiteral("CM%1").arg(c);
        doc.GetCompositesList().Put(id, composite);
        doc.CompositesLinks().Link(id, QStringLiteral("C%1").arg(c));
    }
    CTheDocument::CompositeTweaks tweaks;
    tweaks.first[QByteArray("Title")] = vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.1, 0.8, 0.05, 0.0);
    tweaks.first[QByteArray("Logo")] = vekImage::TVekFrame(vekImage::VekUnitRelative, 0.1, 0.1, 0.1, 0.1, 0.25);
    tweaks.second[QByteArray("Title")] = vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.9, 0.6, 0.04, 0.0);
    doc.CompositeTweakTable()[CObjectID("CM1")] = tweaks;
    // Indexing creates the entry for CM3, whose first half stays empty while the second holds one
    // frame. CM2 gets no entry at all.
    doc.CompositeTweakTable()[CObjectID("CM3")].second[QByteArray("Name")] =
        vekImage::TVekFrame(vekImage::VekUnitRelative, 0.3, 0.3, 0.2, 0.2, 0.5);

    doc.SetNotes(QStringLiteral("Picture day moved to Friday.\r\nBring combs – ½ price."));
    doc.m_attributeTexts = {QStringLiteral("first"), QStringLiteral("/studio/templates"),
                            QStringLiteral("third"), QStringLiteral("fourth")};
    doc.ImageDefaults().Clear();
    doc.ImageDefaults().AppendDefaults();
    AspectRatioEntry square;
    square.id = CObjectID("SQ");
    square.label = QStringLiteral("1:1");
    square.numerator = 1;
    square.denominator = 1;
    square.colour = 0x00FF8000;
    square.shown = 0;
    doc.ImageDefaults().entries.push_back(square);
    doc.ImageDefaults().arrange.Arrange = 1;
    doc.ImageDefaults().arrange.NoAcross = 3;
    doc.ImageDefaults().lock.IsLocked = 1;
    doc.SetDirty();
}

// The olefile view of a compound file: its storages and streams, one a line, and the md5 of
// each stream named after them.
inline QString olefileListing(const QString& file, const QStringList& hashed, QString* error)
{
    QProcess python;
    // The arguments go to Python as a list, without a shell, so a path with spaces arrives whole.
    // With -c in argv[0], the file is argv[1] and the streams to hash, their parts joined by a
    // slash, follow from argv[2].
    python.start("/usr/bin/python3", QStringList{"-c",
                                      "import olefile,sys,hashlib\n"
                                      "f=olefile.OleFileIO(sys.argv[1])\n"
                                      "for e in sorted('/'.join(e) for e in f.listdir(streams=True, storages=True)): print(e)\n"
                                      "for s in sys.argv[2:]: print(s, hashlib.md5(f.openstream(s).read()).hexdigest())\n",
                                      file}
                                         + hashed);
    // A stream to hash that is not there raises in Python and fails the whole call, so the listing
    // comes back empty, not just short of one hash.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput());
}

inline QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Elements below the root are opened exclusively, as compound storages require of them; how the
// file itself is shared is settled where the root is opened.
constexpr std::uint32_t kStreamRead = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t kStreamWrite = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

// The bytes of a stream below the root of file, or a null array when it is not there.
inline QByteArray streamBytes(const QString& file, const QStringList& path)
{
    storage::StoragePtr storage;
    // EXPECT and not ASSERT, since a fatal assertion returns void and this function returns a
    // value. The null check below then ends the call.
    EXPECT_EQ(storage::openStorage(file, storage::STGM_READ | storage::STGM_SHARE_DENY_WRITE, &storage), S_OK);
    if (!storage)
        return {};
    // Opens all but the last part: for @Details, @Subjects, @List two storages are entered and
    // @List is left for openStream. The path must have at least one part.
    for (int i = 0; i + 1 < path.size(); ++i) {
        storage::StoragePtr child;
        if (FAILED(storage->openStorage(path[i], kStreamRead, &child)))
            return {};
        storage = child;
    }
    storage::StreamPtr stream;
    if (FAILED(storage->openStream(path.last(), kStreamRead, &stream)))
        return {};
    storage::StatInfo info;
    stream->stat(&info);
    // The buffer takes the size that stat reports; bytes the read does not deliver stay zero.
    QByteArray bytes(qsizetype(info.size), '\0');
    std::uint32_t done = 0;
    stream->read(bytes.data(), std::uint32_t(bytes.size()), &done);
    return bytes;
}

// Writes a stream below the root of file, creating storages on the way.
inline void putStream(const QString& file, const QStringList& path, const QByteArray& bytes)
{
    storage::StoragePtr root;
    // Transacted: the changes stay out of the file until the commit at the end, so a step that
    // fails before it leaves the file as it was. A failed ASSERT leaves this function alone; the
    // calling test runs on unless it checks.
    ASSERT_EQ(storage::openStorage(file, storage::STGM_TRANSACTED | storage::STGM_READWRITE | storage::STGM_SHARE_DENY_WRITE, &root), S_OK);
    storage::StoragePtr storage = root;
    for (int i = 0; i + 1 < path.size(); ++i) {
        storage::StoragePtr child;
        // Opening comes first because STGM_CREATE would replace an existing storage with an empty
        // one: a stream put into @Details/@Folders would then cost that storage its other streams.
        if (FAILED(storage->openStorage(path[i], kStreamWrite, &child))) {
            ASSERT_EQ(storage->createStorage(path[i], kStreamWrite | storage::STGM_CREATE, &child), S_OK);
        }
        storage = child;
    }
    storage::StreamPtr stream;
    // Here the replacement is wanted: a stream of the same name is dropped, so shorter bytes leave
    // no tail of the old ones.
    ASSERT_EQ(storage->createStream(path.last(), kStreamWrite | storage::STGM_CREATE, &stream), S_OK);
    std::uint32_t done = 0;
    stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done);
    // The stream and the inner storage are released before the root commits, so nothing is still
    // open below it. For a path of one part, storage is the root itself and this drops one of two
    // references.
    stream.reset();
    storage.reset();
    ASSERT_EQ(root->commit(), S_OK);
}

// The whole of a file's bytes.
inline QByteArray fileBytes(const QString& file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Replaces the file below the storage layer, byte for byte; the tests use it to put back a good
// job or to leave a damaged one.
inline void writeFileBytes(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Removes the element at path below the root of file.
inline void removeElement(const QString& file, const QStringList& path)
{
    storage::StoragePtr root;
    ASSERT_EQ(storage::openStorage(file, storage::STGM_TRANSACTED | storage::STGM_READWRITE | storage::STGM_SHARE_DENY_WRITE, &root), S_OK);
    storage::StoragePtr parent = root;
    for (int i = 0; i + 1 < path.size(); ++i) {
        storage::StoragePtr child;
        // Unlike in putStream, a missing storage on the way is a failure and is not created.
        ASSERT_EQ(parent->openStorage(path[i], kStreamWrite, &child), S_OK);
        parent = child;
    }
    // Destroying a storage takes everything in it along. As in putStream, the parent is released
    // before the root commits.
    ASSERT_EQ(parent->destroyElement(path.last()), S_OK);
    parent.reset();
    ASSERT_EQ(root->commit(), S_OK);
}

} // namespace jobfiles
