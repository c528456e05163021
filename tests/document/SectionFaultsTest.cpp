// Job files with sections that cannot be read: the pack program's sections (newer or damaged)
// are left empty and kept byte for byte; a damaged section of the job's own never opens as if it
// were missing, and a save never makes its loss permanent; files that are no job are refused with
// their cause.
#include "CompoundFileDamage.h"
#include "JobFiles.h"
#include "JobFolderTest.h"
#include "document/Document.h"

#include "platform/storage/FileLock.h"
#include "platform/ui/UserPrompt.h"
#include "_common/include/PictureRatios.h"
#include "colour/IcmSettings.h"
#include "details/DetailsFields.h"
#include "foundation/Archive.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/ObjectLinks.h"
#include "orders/Order.h"
#include "orders/Packages.h"
#include "orders/PrintQueues.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace jobfiles;

namespace {

class SectionFaultsTest : public JobFolderTest {
protected:
    // The filled job with an element it never reads, "#Images/@List", whose chain is cut, beside
    // a sound one, "#Images/@Other"; the damaged file's bytes.
    QByteArray makeJobWithADamagedElement()
    {
        makeFilledJob();
        putStream(file, {"#Images", "@List"}, QByteArray(300, '\x02'));
        putStream(file, {"#Images", "@Other"}, QByteArray(200, '\x03'));
        QByteArray damaged = fileBytes(file);
        EXPECT_TRUE(compounddamage::cutStreamChain(damaged, {"#Images", "@List"}));
        writeFileBytes(file, damaged);
        return damaged;
    }

    // A job with subjects, folders and every section of its own, saved under file and closed.
    void makeFilledJob()
    {
        file = path("job.qrx");
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        fillJob(doc);
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
        prompt.clearRecords();
    }

    // The texts of the boxes shown since the last look.
    QStringList takeMessages()
    {
        QStringList texts;
        for (const ui::MessageBoxRequest& request : prompt.messages())
            texts.append(request.text);
        prompt.clearRecords();
        return texts;
    }

    QString file;
};

struct PackSection {
    const char* storage;
    const char* stream;
    const char* name; // as the message names it
};
constexpr PackSection kPackSections[] = {
    {"@Orders", "@Table", "Orders"},
    {"@Packages", "@Table", "Packages"},
    {"@Payments", "@Table", "Payments"},
    {"#Packs*", "@List", "Print queues"},
};

} // namespace

TEST_F(SectionFaultsTest, PackProgramSectionsThatCannotBeReadAreLeftEmptyAndKeptByteForByte)
{
    struct Form {
        const char* name;
        QByteArray bytes;
        const char* cause;
    };
    // A later major version of the section word; and a known section word followed by a body
    // whose own version (or, in the queue list, the current queue's identifier) is nonsense.
    const Form forms[] = {
        {"newer", QByteArray::fromHex("0002" "0100" "2a000000" "deadbeef"), "written by a newer version"},
        {"damaged", QByteArray::fromHex("0001" "00" "7f00" "7f" "deadbeefcafe"), "its data is not in the form"},
        // Bytes written over the section: their first word is no version at all.
        {"garbage", QByteArray::fromHex("5ac3" "91e2" "07b4" "6d1f" "a830"), "its data is not in the form"},
    };
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    const QByteArray pristine = fileBytes(file);
    for (const PackSection& section : kPackSections) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(section.storage) + " " + form.name);
            writeFileBytes(file, pristine);
            const QStringList streamPath{section.storage, section.stream};
            const QString joined = streamPath.join('/');
            putStream(file, streamPath, form.bytes);

            CTheDocument doc;
            prompt.queueFile(file);
            doc.OnCommand(ID_FILE_OPEN);
            ASSERT_TRUE(doc.IsJobOpen());
            EXPECT_FALSE(doc.IsReadOnly()); // never written, so nothing stops a save
            const QStringList messages = takeMessages();
            ASSERT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(messages[0].contains(QStringLiteral("\"%1\"").arg(joined))) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(section.name)) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(form.cause)) << messages[0].toStdString();
            EXPECT_EQ(doc.GetOrders().GetCount(), 0);
            EXPECT_TRUE(doc.GetPackages().GetPackages().empty());
            // The rest of the job is there, and the job has its default queue.
            EXPECT_EQ(doc.Items().GetCount(), 40);
            EXPECT_EQ(doc.Folders().GetCount(), 7);
            EXPECT_EQ(doc.GetPrintQueues().GetQueues().GetCount(), 1);

            doc.SetNotes(QStringLiteral("changed in this session"));
            ASSERT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
            EXPECT_EQ(streamBytes(file, streamPath), form.bytes);
            EXPECT_TRUE(takeMessages().isEmpty());

            QString error;
            const QString listing = olefileListing(file, {joined}, &error);
            if (listing.isEmpty()) {
                ADD_FAILURE() << "olefile: " << error.toStdString();
                continue;
            }
            EXPECT_TRUE(listing.contains(joined + QLatin1Char(' ') + md5(form.bytes))) << listing.toStdString();
        }
    }
}

TEST_F(SectionFaultsTest, DamagedJobFilesOpenReadOnlyNamingTheSectionOrAreRefusedWithTheCause)
{
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    const QByteArray pristine = fileBytes(file);
    const QByteArray subjects = streamBytes(file, {"@Details", "@Subjects", "@List"});
    const QByteArray folders = streamBytes(file, {"@Details", "@Folders", "@List"});
    ASSERT_GT(subjects.size(), 100);

    struct Case {
        const char* name;
        std::function<void()> damage;
        // Read-only with these sections named (path and cause), or refused with this message.
        std::vector<std::pair<QString, QString>> sections;
        QString refusal;
        // The sections' readable names, in the order of `sections`, where the case checks them.
        std::vector<QString> names = {};
    };
    // A picture section's stream, present and then cut off in the file's chains.
    const auto cutPictureStream = [&](const QStringList& path) {
        writeFileBytes(file, pristine);
        putStream(file, path, QByteArray(300, '\x01'));
        QByteArray bytes = fileBytes(file);
        ASSERT_TRUE(compounddamage::cutStreamChain(bytes, path));
        writeFileBytes(file, bytes);
    };
    const QString unreadable = QStringLiteral("the file's structure is damaged where it lies");
    const QString notItsForm = QStringLiteral("its data is not in the form of this section");
    const QByteArray individualImages = streamBytes(file, {"@Images-Individual", "@List"});
    ASSERT_GT(individualImages.size(), 20);
    const QByteArray groupImages = streamBytes(file, {"@Images-Group", "@List"});
    ASSERT_FALSE(groupImages.isEmpty()); // the sample job has no group images: the bare list
    // An embedded profile: the value -2, then the profile's bytes, above the size of the small
    // streams (halved, the stream is sought among them).
    const QByteArray embeddedProfile = QByteArray::fromHex("feffffff") + QByteArray(6000, 'p');
    // The job as a studio's would be: its masks and backgrounds have their pictures beside them.
    putStream(file, {"@Masks", "-MK1"}, QByteArray(80, 'm'));
    putStream(file, {"@Backgrounds", "-BG1"}, QByteArray(80, 'b'));
    const QByteArray withPictures = fileBytes(file);
    const QByteArray graphicsList = streamBytes(file, {"@Graphics", "@List"});
    const QByteArray masksList = streamBytes(file, {"@Masks", "@List"});
    const QByteArray backgroundsList = streamBytes(file, {"@Backgrounds", "@List"});
    writeFileBytes(file, pristine);
    const QString foreign = QStringLiteral("it holds the data of another section");
    // Bytes of no section: their first word is no version this program ever wrote or will.
    const auto garbage = [](qsizetype size) {
        QByteArray bytes(size, '\0');
        std::uint32_t x = 0x9E3779B9u;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        bytes[0] = '\x5a';
        bytes[1] = '\xc3';
        return bytes;
    };
    // Damage done by a function of compounddamage to the pristine file (or to a copy of it whose
    // notes are too long for the mini stream).
    const auto damageBytes = [&](bool longNotes, const std::function<bool(QByteArray&)>& apply) {
        writeFileBytes(file, pristine);
        if (longNotes) {
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, false));
            doc.SetNotes(QString(6000, QLatin1Char('n')));
            ASSERT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
            prompt.clearRecords();
            ASSERT_GE(streamBytes(file, {"@Notes"}).size(), 4096); // beyond the mini stream
        }
        QByteArray bytes = fileBytes(file);
        ASSERT_TRUE(apply(bytes));
        writeFileBytes(file, bytes);
    };
    const Case cases[] = {
        // A sector a chain uses but its table calls free, or one two chains share, would be
        // handed out again by the next save: the section is damage, never opened read-write.
        {"a section's last sector marked free in the table",
         [&] { damageBytes(true, [](QByteArray& b) { return compounddamage::freeLastLink(b, {"@Notes"}); }); },
         {{"@Notes", unreadable}},
         {}},
        {"a section's last sector marked free in the mini table",
         [&] {
             damageBytes(false, [](QByteArray& b) { return compounddamage::freeLastLink(b, {"@Details", "@Subjects", "@List"}); });
         },
         {{"@Details/@Subjects/@List", unreadable}},
         {}},
        {"two sections sharing a sector",
         [&] {
             damageBytes(false, [](QByteArray& b) {
                 return compounddamage::shareLastSector(b, {"@Masks", "@List"}, {"@Details", "@Folders", "@List"});
             });
         },
         {{"@Details/@Folders/@List", unreadable}, {"@Masks/@List", unreadable}},
         {},
         {"Folders", "Masks"}},
        {"a section's chain cut",
         [&] {
             QByteArray bytes = pristine;
             ASSERT_TRUE(compounddamage::cutStreamChain(bytes, {"@Details", "@Subjects", "@List"}));
             writeFileBytes(file, bytes);
         },
         {{"@Details/@Subjects/@List", unreadable}},
         {}},
        {"a link table's chain cut",
         [&] {
             QByteArray bytes = pristine;
             ASSERT_TRUE(compounddamage::cutStreamChain(bytes, {"@Details", "@Folders", "@Links#SubjectsHome"}));
             writeFileBytes(file, bytes);
         },
         {{"@Details/@Folders/@Links#SubjectsHome", unreadable}},
         {}},
        {"a pack program section's chain cut",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Orders", "@Table"}, QByteArray(300, '\x01'));
             QByteArray bytes = fileBytes(file);
             ASSERT_TRUE(compounddamage::cutStreamChain(bytes, {"@Orders", "@Table"}));
             writeFileBytes(file, bytes);
         },
         {{"@Orders/@Table", unreadable}},
         {}},
        {"a section stream truncated",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Subjects", "@List"}, subjects.left(subjects.size() / 2));
         },
         {{"@Details/@Subjects/@List", "its data ends too soon"}},
         {}},
        {"a section of a newer version",
         [&] {
             writeFileBytes(file, pristine);
             QByteArray newer = folders;
             newer[1] = '\x02';
             putStream(file, {"@Details", "@Folders", "@List"}, newer);
         },
         {{"@Details/@Folders/@List", "written by a newer version"}},
         {}},
        {"two sections swapped",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Subjects", "@List"}, folders);
             putStream(file, {"@Details", "@Folders", "@List"}, subjects);
         },
         // The folders reader stops at the subjects' records of version 2; the subjects reader
         // reads the folders without a complaint, and only their contents give them away.
         {{"@Details/@Folders/@List", "its data is not in the form of this section"},
          {"@Details/@Subjects/@List", "it holds the data of another section"}},
         {}},
        // An images list begins with what the subjects and folders readers take for an empty
        // list: its records are left over, and reading them as an images list tells them apart.
        {"the subjects list holding the individual images list",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Subjects", "@List"}, individualImages);
         },
         {{"@Details/@Subjects/@List", foreign}},
         {}},
        // Folders that carry no values (as many a job's do) give nothing away by their fields:
        // only that they are the subjects' homes.
        {"the subjects list holding the folders list",
         [&] {
             CFoldersList bare;
             for (const char* id : {"SCH", "G1", "G2", "C1", "C2", "C3", "C4"}) {
                 FolderRecord folder;
                 folder.id = CObjectID(id);
                 folder.name = QString::fromLatin1(id);
                 bare.Add(folder);
             }
             vek::ArchiveMemory out;
             out.WriteWord(0x0100);
             bare.Write(out);
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Subjects", "@List"}, out.ToByteArray());
         },
         {{"@Details/@Subjects/@List", foreign}},
         {}},
        // Nor do they where no subject is in a folder: then the records themselves tell, every
        // one of them a folder's, id and name.
        {"the subjects list holding the folders list, in a job whose subjects are in no folder",
         [&] {
             CFoldersList bare;
             for (const char* id : {"SCH", "G1", "G2", "C1", "C2", "C3", "C4"}) {
                 FolderRecord folder;
                 folder.id = CObjectID(id);
                 folder.name = QString::fromLatin1(id);
                 bare.Add(folder);
             }
             vek::ArchiveMemory out;
             out.WriteWord(0x0100);
             bare.Write(out);
             vek::ArchiveMemory noLinks;
             noLinks.WriteWord(0x0100);
             CObjectLinksOneMany().Write(noLinks);
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Folders", "@List"}, out.ToByteArray());
             putStream(file, {"@Details", "@Subjects", "@List"}, out.ToByteArray());
             putStream(file, {"@Details", "@Folders", "@Links#SubjectsHome"}, noLinks.ToByteArray());
         },
         {{"@Details/@Subjects/@List", foreign}},
         {}},
        {"the folders list holding the group images list",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Folders", "@List"}, groupImages);
         },
         {{"@Details/@Folders/@List", foreign}},
         {}},
        {"the graphics list's chain cut",
         [&] { cutPictureStream({"@Graphics", "@List"}); },
         {{"@Graphics/@List", unreadable}},
         {},
         {"Graphics"}},
        {"the masks' link table's chain cut",
         [&] { cutPictureStream({"@Masks", "@Links"}); },
         {{"@Masks/@Links", unreadable}},
         {},
         {"Masks of the images"}},
        {"the backgrounds list's chain cut",
         [&] { cutPictureStream({"@Backgrounds", "@List"}); },
         {{"@Backgrounds/@List", unreadable}},
         {},
         {"Backgrounds"}},
        {"an images list's colour profile with its chain cut",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Images-Individual", "@ICM"}, embeddedProfile);
             QByteArray bytes = fileBytes(file);
             ASSERT_TRUE(compounddamage::cutStreamChain(bytes, {"@Images-Individual", "@ICM"}));
             writeFileBytes(file, bytes);
         },
         {{"@Images-Individual/@ICM", unreadable}},
         {},
         {"Colour profile of the individual images"}},
        {"an images list's colour profile with its size halved",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Images-Group", "@ICM"}, embeddedProfile);
             QByteArray bytes = fileBytes(file);
             const qsizetype entry = compounddamage::streamEntryOffset(bytes, {"@Images-Group", "@ICM"});
             ASSERT_GE(entry, 0);
             qToLittleEndian<quint32>(quint32(embeddedProfile.size() / 2), bytes.data() + entry + 0x78);
             writeFileBytes(file, bytes);
         },
         {{"@Images-Group/@ICM", unreadable}},
         {},
         {"Colour profile of the group images"}},
        {"an images list zeroed",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Images-Individual", "@List"}, QByteArray(individualImages.size(), '\0'));
         },
         {{"@Images-Individual/@List", notItsForm}},
         {},
         {"Individual images"}},
        {"an images list overwritten with garbage",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Images-Individual", "@List"}, garbage(individualImages.size()));
         },
         {{"@Images-Individual/@List", notItsForm}},
         {}},
        {"a list overwritten with garbage",
         [&] {
             writeFileBytes(file, pristine);
             putStream(file, {"@Details", "@Folders", "@List"}, garbage(folders.size()));
         },
         {{"@Details/@Folders/@List", notItsForm}},
         {}},
        {"the masks and backgrounds lists swapped",
         [&] {
             writeFileBytes(file, withPictures);
             putStream(file, {"@Masks", "@List"}, backgroundsList);
             putStream(file, {"@Backgrounds", "@List"}, masksList);
         },
         {{"@Masks/@List", foreign}, {"@Backgrounds/@List", foreign}},
         {},
         {"Masks", "Backgrounds"}},
        {"the graphics and masks lists swapped",
         [&] {
             writeFileBytes(file, withPictures);
             putStream(file, {"@Graphics", "@List"}, masksList);
             putStream(file, {"@Masks", "@List"}, graphicsList);
         },
         {{"@Graphics/@List", foreign}, {"@Masks/@List", foreign}},
         {},
         {"Graphics", "Masks"}},
        {"the header's chain cut",
         [&] {
             QByteArray bytes = pristine;
             ASSERT_TRUE(compounddamage::cutStreamChain(bytes, {"@Header"}));
             writeFileBytes(file, bytes);
         },
         {},
         QStringLiteral("Cannot open file as it is invalid.")},
        {"the file cut short on disk",
         [&] { writeFileBytes(file, pristine.left(pristine.size() * 3 / 4)); },
         {},
         QStringLiteral("Cannot open file. Error: The compound file is corrupt.")},
        {"a compound file that is no job",
         [&] {
             QFile::remove(file);
             storage::StoragePtr root;
             ASSERT_EQ(storage::createDocfile(file, storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
             storage::StreamPtr stream;
             ASSERT_EQ(root->createStream("Book", storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
             ASSERT_EQ(root->commit(), S_OK);
         },
         {},
         QStringLiteral("Cannot open file as it is invalid.")},
        {"a file that is no compound file",
         [&] { writeFileBytes(file, QByteArray("name,class\nAda,4B\n")); },
         {},
         QStringLiteral("Cannot open file as it is invalid.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.damage());
        const QByteArray damaged = fileBytes(file);
        CTheDocument doc;
        prompt.queueFile(file);
        doc.OnCommand(ID_FILE_OPEN);
        const QStringList messages = takeMessages();
        if (!c.refusal.isEmpty()) {
            EXPECT_FALSE(doc.IsJobOpen());
            ASSERT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(messages[0].startsWith(c.refusal)) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(file))) << "names the file: " << messages[0].toStdString();
            continue;
        }
        ASSERT_TRUE(doc.IsJobOpen());
        EXPECT_TRUE(doc.IsReadOnly());
        EXPECT_TRUE(prompt.mainWindowTitle().endsWith(" (read-only)")) << prompt.mainWindowTitle().toStdString();
        // One box names every damaged section with its cause and says the job is read-only.
        ASSERT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(messages[0].startsWith("This job file is damaged.")) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains("read-only")) << messages[0].toStdString();
        for (const auto& [section, cause] : c.sections) {
            EXPECT_TRUE(messages[0].contains(QStringLiteral("(\"%1\"): %2").arg(section, cause)))
                << messages[0].toStdString();
        }
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_TRUE(messages[0].contains(QStringLiteral("%1 (\"%2\")").arg(c.names[i], c.sections[i].first)))
                << messages[0].toStdString();
        }
        EXPECT_FALSE(messages[0].contains("Archive Exception")) << messages[0].toStdString();
        ASSERT_EQ(doc.GetSectionFaults().size(), c.sections.size());

        // Save writes nothing; the file stays as it was.
        doc.SetDirty();
        prompt.queueAnswer(ui::Answer::No);
        EXPECT_FALSE(doc.SaveJob());
        EXPECT_EQ(takeMessages().size(), 1); // the offer of another name, declined
        ASSERT_TRUE(doc.CloseJob());
        EXPECT_EQ(fileBytes(file), damaged);
    }
}

TEST_F(SectionFaultsTest, ASaveUnderAnotherNameKeepsTheSectionsThatCouldNotBeRead)
{
    // Swapped lists read into nothing; saved under another name, they must still be there
    // as they were, not written back as two empty lists.
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    const QByteArray subjects = streamBytes(file, {"@Details", "@Subjects", "@List"});
    const QByteArray folders = streamBytes(file, {"@Details", "@Folders", "@List"});
    const QByteArray homes = streamBytes(file, {"@Details", "@Folders", "@Links#SubjectsHome"});
    putStream(file, {"@Details", "@Subjects", "@List"}, folders);
    putStream(file, {"@Details", "@Folders", "@List"}, subjects);
    putStream(file, {"@Notes"}, QByteArray::fromHex("0001ff"));

    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    ASSERT_TRUE(doc.IsReadOnly());
    EXPECT_EQ(doc.Items().GetCount(), 0);
    EXPECT_EQ(doc.Folders().GetCount(), 0);
    ASSERT_EQ(doc.GetSectionFaults().size(), 3u) << prompt.messages().front().text.toStdString();
    const QString copy = path("copy.qrx");
    prompt.queueFile(copy);
    ASSERT_TRUE(doc.SaveJobAs());
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(streamBytes(copy, {"@Details", "@Subjects", "@List"}), folders);
    EXPECT_EQ(streamBytes(copy, {"@Details", "@Folders", "@List"}), subjects);
    EXPECT_EQ(streamBytes(copy, {"@Details", "@Folders", "@Links#SubjectsHome"}), homes);
    EXPECT_EQ(streamBytes(copy, {"@Notes"}), QByteArray::fromHex("0001ff"));
}

TEST_F(SectionFaultsTest, ListsReadInTheirOwnPlaceAreNeverTakenForAnothersEvenWithoutValues)
{
    // Sparse jobs carry little evidence: folders without values, subjects without home links.
    // They must open as they are.
    file = path("sparse.qrx");
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        FolderRecord folder;
        folder.id = CObjectID("F1");
        doc.Folders().Add(folder);
        ItemRecord item;
        item.id = CObjectID("F1"); // even an id a folder also has
        doc.Items().Add(item);
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
    }
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_FALSE(doc.IsReadOnly());
    EXPECT_TRUE(doc.GetSectionFaults().empty());
    EXPECT_EQ(doc.Items().GetCount(), 1);
    EXPECT_EQ(doc.Folders().GetCount(), 1);
    EXPECT_TRUE(prompt.messages().empty());
}

TEST_F(SectionFaultsTest, PictureListsInTheirOwnPlaceOpenAsTheyAreWhateverPicturesTheyLack)
{
    // Only a list none of whose pictures lie beside it, while some lie beside another list, is
    // taken for another's: lists without pictures, or with one of an id another list also
    // uses, open as they are.
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        doc.GetMasks().Set("BG1", PictureRecord{QStringLiteral("same id as a background"), QString(), 0});
        doc.GetMaskLinks().Link("IMG2", "BG1");
        ASSERT_TRUE(doc.SaveJob());
    }
    putStream(file, {"@Masks", "-BG1"}, QByteArray(80, 'm'));
    putStream(file, {"@Backgrounds", "-BG1"}, QByteArray(80, 'b'));
    // MK1 keeps no picture of its own; the backgrounds' list is there in full.
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_FALSE(doc.IsReadOnly());
    EXPECT_TRUE(doc.GetSectionFaults().empty());
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(doc.GetMasks().GetCount(), 2);
    EXPECT_EQ(doc.GetBackgrounds().GetCount(), 1);
    EXPECT_EQ(doc.GetGraphics().GetCount(), 1);
}


TEST_F(SectionFaultsTest, ADamagedJobIsSavedUnderAnotherNameWithWhatCanBeReadAndTheDamagedFileKept)
{
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    const QByteArray pristine = fileBytes(file);
    // The pack program's orders, big enough to have a chain of their own to damage.
    putStream(file, {"@Orders", "@Table"}, QByteArray(300, '\x01'));
    const QByteArray withOrders = fileBytes(file);

    enum Damage { Cut, Truncate };
    struct Case {
        const char* name;
        QStringList stream;
        Damage damage;
        int subjects; // what the new file holds of them
    };
    const Case cases[] = {
        {"a list's chain cut", {"@Details", "@Subjects", "@List"}, Cut, 0},
        {"a link table's chain cut", {"@Details", "@Folders", "@Links#SubjectsHome"}, Cut, 40},
        {"a pack program section's chain cut", {"@Orders", "@Table"}, Cut, 40},
        {"a stream whose chain ends short of its size", {"@Details", "@Subjects", "@List"}, Truncate, 0},
    };
    enum Naming { Named, WithoutName };
    for (const Case& c : cases) {
        for (const Naming naming : {Named, WithoutName}) {
            SCOPED_TRACE(std::string(c.name) + (naming == Named ? ", named" : ", without a name"));
            QByteArray damaged = c.stream.first() == QLatin1String("@Orders") ? withOrders : pristine;
            const bool done = c.damage == Cut ? compounddamage::cutStreamChain(damaged, c.stream)
                                              : compounddamage::truncateStreamChain(damaged, c.stream);
            ASSERT_TRUE(done);
            writeFileBytes(file, damaged);
            const QString copy = path("copy.qrx");
            QFile::remove(copy);

            QString working;
            {
                CTheDocument doc;
                if (naming == Named) {
                    prompt.queueFile(file);
                    doc.OnCommand(ID_FILE_OPEN);
                } else {
                    ASSERT_TRUE(doc.NewJobFromFile(file));
                    working = doc.GetWorkingFilePath();
                    ASSERT_FALSE(working.isEmpty());
                }
                ASSERT_TRUE(doc.IsJobOpen());
                ASSERT_TRUE(doc.IsReadOnly());
                ASSERT_EQ(doc.GetSectionFaults().size(), 1u);
                EXPECT_EQ(doc.GetSectionFaults()[0].section, c.stream.join('/'));
                EXPECT_EQ(takeMessages().size(), 1);

                        doc.SetNotes(QStringLiteral("the work of this session"));
                prompt.queueFile(copy);
                doc.OnCommand(ID_FILE_SAVE_AS);
                EXPECT_TRUE(takeMessages().isEmpty());
                EXPECT_TRUE(storage::isSameFile(doc.GetJobPath(), copy));
                EXPECT_FALSE(doc.IsReadOnly());
                EXPECT_TRUE(doc.GetSectionFaults().empty());
                ASSERT_TRUE(doc.CloseJob());
            }
            EXPECT_EQ(fileBytes(file), damaged);
            if (naming == WithoutName) {
                EXPECT_FALSE(QFile::exists(working));
            }

            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(copy, false));
            EXPECT_FALSE(doc.IsReadOnly());
            EXPECT_TRUE(doc.GetSectionFaults().empty());
            EXPECT_TRUE(takeMessages().isEmpty());
            EXPECT_EQ(doc.GetNotes(), QStringLiteral("the work of this session"));
            EXPECT_EQ(doc.Folders().GetCount(), 7);
            EXPECT_EQ(doc.Items().GetCount(), c.subjects);
            doc.SetNotes(QStringLiteral("and of the next"));
            EXPECT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());

            QString error;
            const QString listing = olefileListing(copy, {QStringLiteral("@Notes")}, &error);
            EXPECT_FALSE(listing.isEmpty()) << "olefile: " << error.toStdString();
            EXPECT_TRUE(listing.contains(QStringLiteral("@Details/@Folders/@List"))) << listing.toStdString();
        }
    }
}

TEST_F(SectionFaultsTest, ADamagedElementTheJobNeverReadIsNamedWhenASaveUnderAnotherNameLeavesItOut)
{
    // The job does not read the images list itself, so the job opens as it is; the copy under
    // another name cannot take the list along, and says so rather than lose it in silence.
    const QByteArray damaged = makeJobWithADamagedElement();
    ASSERT_FALSE(HasFailure());

    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_FALSE(doc.IsReadOnly());
    const QString copy = path("copy.qrx");
    prompt.queueFile(copy);
    ASSERT_TRUE(doc.SaveJobAs());
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(messages[0].contains("#Images/@List")) << messages[0].toStdString();
    EXPECT_FALSE(messages[0].contains("#Images/@Other")) << messages[0].toStdString();
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(fileBytes(file), damaged);
    EXPECT_EQ(streamBytes(copy, {"#Images", "@Other"}), QByteArray(200, '\x03'));
    EXPECT_TRUE(streamBytes(copy, {"#Images", "@List"}).isNull());
    EXPECT_EQ(streamBytes(copy, {"@Details", "@Subjects", "@List"}), streamBytes(file, {"@Details", "@Subjects", "@List"}));
}

// A compact cannot carry a damaged element over: it is refused, naming the element and saying
// the job is intact, and the file stays as it was with no compacted file left.
TEST_F(SectionFaultsTest, ACompactOfAJobWithADamagedElementIsRefusedNamingIt)
{
    const QByteArray damaged = makeJobWithADamagedElement();
    ASSERT_FALSE(HasFailure());

    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    try {
        doc.CompactJobFile();
        ADD_FAILURE() << "the compact succeeded";
    } catch (const CMyException& error) {
        EXPECT_TRUE(error.message().contains("\"#Images/@List\"")) << error.what();
        EXPECT_FALSE(error.message().contains("#Images/@Other")) << error.what();
        EXPECT_TRUE(error.message().contains("unchanged")) << error.what();
    }
    EXPECT_EQ(fileBytes(file), damaged);
    EXPECT_FALSE(QFile::exists(file + ".cmp"));
    CTheDocument again;
    EXPECT_TRUE(again.OpenJobFile(file, false));
}

TEST_F(SectionFaultsTest, ADamagedColourProfileOpensReadOnlyInEveryModeAndNamesNoSourceFile)
{
    // The profile is read on first use (colour management, print): a lost one must not fail
    // that use with the storage's error, whichever way the job was opened.
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    const QStringList icm{"@Images-Individual", "@ICM"};
    putStream(file, icm, QByteArray::fromHex("feffffff") + QByteArray(6000, 'p'));
    QByteArray damaged = fileBytes(file);
    ASSERT_TRUE(compounddamage::cutStreamChain(damaged, icm));
    writeFileBytes(file, damaged);

    enum Mode { Open, OpenReadOnly, NewFromFile };
    for (const bool managed : {false, true}) {
        for (const Mode mode : {Open, OpenReadOnly, NewFromFile}) {
            SCOPED_TRACE(std::to_string(mode) + (managed ? ", colour managed" : ""));
            colour::GetColorManagementSettings() = colour::ColorManagementSettings();
            colour::GetColorManagementSettings().enabled = managed;
            CTheDocument doc;
            if (mode == Open) {
                prompt.queueFile(file);
                doc.OnCommand(ID_FILE_OPEN);
            } else if (mode == OpenReadOnly) {
                EXPECT_NO_THROW(doc.OpenJobFile(file, true));
            } else {
                prompt.queueFile(file);
                doc.OnCommand(ID_FILE_NEW_FROM_FILE);
            }
            ASSERT_TRUE(doc.IsJobOpen());
            EXPECT_TRUE(doc.IsReadOnly());
            EXPECT_EQ(doc.Items().GetCount(), 40);
            // Asked again, as colour management and output ask: no profile, and no failure.
            // Colour management gives a list without a profile the default one.
            const std::int32_t expected = managed && mode != OpenReadOnly ? 1 : 0;
            EXPECT_EQ(doc.ExtractColorProfile(CTheDocument::kIndividualImages), expected);
            struct Sink : CTheDocument::ColorProfileStreamOut {
                bool write(const char*, std::size_t) override { return true; }
            } sink;
            EXPECT_FALSE(doc.ReadColorProfile(sink, CTheDocument::kIndividualImages));
            const QStringList messages = takeMessages();
            ASSERT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(messages[0].contains("Colour profile of the individual images (\"@Images-Individual/@ICM\"): "
                                             "the file's structure is damaged"))
                << messages[0].toStdString();
            EXPECT_FALSE(messages[0].contains(".cpp(")) << messages[0].toStdString();
            ASSERT_TRUE(doc.CloseJob());
        }
    }
    colour::GetColorManagementSettings() = colour::ColorManagementSettings();
    EXPECT_EQ(fileBytes(file), damaged);

    // Saved under another name, the job leaves the lost profile out and opens whole.
    const QString copy = path("copy.qrx");
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        prompt.queueFile(copy);
        ASSERT_TRUE(doc.SaveJobAs());
        EXPECT_FALSE(doc.IsReadOnly());
        ASSERT_TRUE(doc.CloseJob());
    }
    takeMessages();
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(copy, false));
    EXPECT_FALSE(doc.IsReadOnly());
    EXPECT_TRUE(doc.GetSectionFaults().empty());
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(doc.ExtractColorProfile(CTheDocument::kIndividualImages), 0);
}

TEST_F(SectionFaultsTest, StreamsTheJobNeverReadsKeepTheirSectorsThroughSavesWhenTheTablesCallThemFree)
{
    // Elements the job does not read open nothing read-only; but their sectors, free in a
    // damaged table, must never go to what later saves write. (Sectors two sections share make
    // the job read-only, above.)
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    putStream(file, {"#Images", "@Big"}, QByteArray(6000, '\x04'));
    putStream(file, {"#Images", "@List"}, QByteArray(300, '\x02'));
    const QByteArray pristine = fileBytes(file);
    const QStringList big{"#Images", "@Big"}, list{"#Images", "@List"};
    struct Case {
        const char* name;
        std::function<bool(QByteArray&)> damage;
        std::vector<QStringList> kept; // streams whose bytes (as their chains give them) must stay
    };
    const Case cases[] = {
        {"last sector marked free in the table", [&](QByteArray& b) { return compounddamage::freeLastLink(b, big); }, {big}},
        {"last sector marked free in the mini table", [&](QByteArray& b) { return compounddamage::freeLastLink(b, list); }, {list}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = pristine;
        ASSERT_TRUE(c.damage(damaged));
        writeFileBytes(file, damaged);
        std::vector<QByteArray> before;
        for (const QStringList& path : c.kept)
            before.push_back(compounddamage::rawStreamBytes(damaged, path));

        // Open, edit and save several times; each save adds an image with a graphic of its
        // own, small and large ones, which claim new sectors of both tables.
        for (int round = 0; round < 3; ++round) {
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, false));
            ASSERT_FALSE(doc.IsReadOnly());
            EXPECT_TRUE(takeMessages().isEmpty());
            for (int k = 0; k < 2; ++k) {
                const QString id = QStringLiteral("NEW%1%2").arg(round).arg(k);
                ImageRecord image;
                image.id = CObjectID(id);
                image.number = 100 + round * 2 + k;
                image.name = id + QStringLiteral(".JPG");
                doc.FindImage(CTheDocument::kIndividualImages).Add(image);
                auto bitmap = vekImage::Bitmap::create();
                bitmap->create(k == 0 ? 12 : 60, k == 0 ? 8 : 40, 24);
                doc.SetGraphicFile(id, CGraphicImage(bitmap, 0x00FFFFFF), nullptr);
                doc.GetGraphicLinks().Link(id, id);
            }
            doc.SetNotes(QStringLiteral("round %1").arg(round));
            ASSERT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
        }

        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_FALSE(doc.IsReadOnly());
        EXPECT_TRUE(doc.GetSectionFaults().empty());
        EXPECT_TRUE(takeMessages().isEmpty());
        EXPECT_EQ(doc.Items().GetCount(), 40);
        EXPECT_EQ(doc.Folders().GetCount(), 7);
        EXPECT_EQ(doc.GetNotes(), QStringLiteral("round 2"));
        EXPECT_EQ(doc.FindImage(CTheDocument::kIndividualImages).GetCount(), 2 + 6);
        for (const char* id : {"LOGO", "NEW00", "NEW01", "NEW21"})
            EXPECT_EQ(doc.LoadGraphic(QString::fromLatin1(id), true).GetKind(), CGraphicImage::Raster) << id;
        ASSERT_TRUE(doc.CloseJob());
        const QByteArray saved = fileBytes(file);
        for (std::size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(compounddamage::rawStreamBytes(saved, c.kept[i]), before[i]) << c.kept[i].join('/').toStdString();
    }
}

TEST_F(SectionFaultsTest, DamagedAspectRatiosOfAJobAreNamedInWordsByEveryWayTheJobOpens)
{
    ASSERT_NO_FATAL_FAILURE(makeFilledJob());
    const QByteArray pristine = fileBytes(file);
    const QByteArray attributes = streamBytes(file, {"@Attributes"});
    // The aspect ratios end the attributes: schema word, entry count, then the first entry's
    // version word.
    qsizetype ratios = 0;
    {
        CTheDocument doc;
        prompt.queueFile(file);
        doc.OnCommand(ID_FILE_OPEN);
        ASSERT_TRUE(doc.IsJobOpen());
        vek::ArchiveMemory stored;
        WriteAspectRatios(stored, doc.GetImageDefaults());
        ratios = attributes.size() - stored.ToByteArray().size();
        ASSERT_TRUE(doc.CloseJob());
        ASSERT_TRUE(takeMessages().isEmpty());
    }
    ASSERT_GT(ratios, 0);
    ASSERT_EQ(attributes[ratios], '\0');
    ASSERT_TRUE(attributes[ratios + 1] >= 1 && attributes[ratios + 1] <= 3);
    ASSERT_EQ(attributes.mid(ratios + 6, 2), QByteArray::fromHex("0001"));
    const auto withWord = [&](qsizetype at, const char* hex) {
        QByteArray bytes = attributes;
        bytes.replace(at, 2, QByteArray::fromHex(hex));
        return bytes;
    };
    struct Store {
        const char* name;
        QByteArray bytes;
        const char* cause;
    };
    const Store stores[] = {
        {"a later schema", withWord(ratios, "0004"), "written by a newer version of the program"},
        {"cut short", attributes.left(attributes.size() - 3), "damaged: their data ends too soon"},
        {"an entry of no known version", withWord(ratios + 6, "0007"), "they are damaged"},
    };
    struct Action {
        const char* name;
        std::function<void(CTheDocument&)> run;
    };
    const Action actions[] = {
        {"File Open",
         [&](CTheDocument& doc) {
             prompt.queueFile(file);
             doc.OnCommand(ID_FILE_OPEN);
         }},
        {"a job named at the start or in the recent files", [&](CTheDocument& doc) { doc.OpenDocumentFile(file); }},
        {"New From File",
         [&](CTheDocument& doc) {
             prompt.queueFile(file);
             doc.OnCommand(ID_FILE_NEW_FROM_FILE);
         }},
    };
    for (const Store& store : stores) {
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(store.name) + ", " + action.name);
            writeFileBytes(file, pristine);
            putStream(file, {"@Attributes"}, store.bytes);
            CTheDocument doc;
            action.run(doc);
            EXPECT_TRUE(doc.IsJobOpen());
            EXPECT_TRUE(doc.IsReadOnly());
            const QStringList messages = takeMessages();
            ASSERT_EQ(messages.size(), 1) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(messages[0].contains(QStringLiteral("aspect ratios stored in this job")))
                << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(QString::fromLatin1(store.cause))) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(QStringLiteral("\"@Attributes\""))) << messages[0].toStdString();
            EXPECT_FALSE(messages[0].contains(QStringLiteral(".cpp("))) << messages[0].toStdString();
            EXPECT_FALSE(messages[0].contains(QStringLiteral("Archive Exception"))) << messages[0].toStdString();
            // The reader's own text stays with the fault for whoever looks into it.
            ASSERT_EQ(doc.GetSectionFaults().size(), 1u);
            EXPECT_TRUE(doc.GetSectionFaults()[0].detail.startsWith(QStringLiteral("Archive Exception")));
            EXPECT_EQ(doc.GetImageDefaults(), ApplicationAspectRatios());
        }
    }
}
