/*
 * Takes a job document through new, save, save as, open, compact, notes and close on real files in
 * a test folder. Dialog answers are queued on the prompt before the call that asks for them, and a
 * recorder turns the fired events into names that are compared with a literal sequence. Two
 * helpers build compound files with hand-made headers, to reach versions and damage that a normal
 * save does not give. A job open for writing holds its file, so a test closes the job before
 * another document or a raw storage call opens that file.
 */
#include "JobFolderTest.h"
#include "document/Document.h"
#include "document/DocumentFileSteps.h"

#include "foundation/Archive.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "details/DetailsFields.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <typeinfo>

#include <functional>
#include <new>
#include "FreshProcess.h"

namespace {

// Records the names of the events a document fires.
class Recorder : public CTheDocumentUser {
public:
    using CTheDocumentUser::CTheDocumentUser;
    int OnEvent(EventSource*, Event* event) override
    {
        // The name is kept as a string, so the list does not depend on how long the event object
        // lives.
        names.push_back(eventName(*event));
        return 0;
    }
    // The first cast that succeeds decides the name. A cast also succeeds for derived classes, so
    // a type derived from another one in this chain has to be tested before its base. A type the
    // chain does not know becomes "Other", which makes an unexpected event show up in a comparison
    // instead of vanishing from it.
    static std::string eventName(const Event& event)
    {
        if (dynamic_cast<const FileNewEvent*>(&event)) return "New";
        if (dynamic_cast<const FileOpenEvent*>(&event)) return "Open";
        if (dynamic_cast<const QueuesSelectedEvent*>(&event)) return "Queues";
        if (dynamic_cast<const PackSetSelectedEvent*>(&event)) return "PackSet";
        if (dynamic_cast<const TemplateFolderEvent*>(&event)) return "TemplateFolder";
        if (dynamic_cast<const FileSavingEvent*>(&event)) return "Saving";
        if (dynamic_cast<const FileSavedEvent*>(&event)) return "Saved";
        if (dynamic_cast<const FileSavingAsEvent*>(&event)) return "SavingAs";
        if (dynamic_cast<const FileClosingEvent*>(&event)) return "Closing";
        if (dynamic_cast<const FileCloseEvent*>(&event)) return "Close";
        if (dynamic_cast<const FileFreezeEvent*>(&event)) return "Freeze";
        if (dynamic_cast<const FileUnfreezeEvent*>(&event)) return "Unfreeze";
        return "Other";
    }
    // The names without the freeze pairs, which wrap most operations.
    std::vector<std::string> withoutFreezes() const
    {
        // Builds a filtered copy. The freeze events stay in names, where the nesting test compares
        // them directly.
        std::vector<std::string> out;
        for (const auto& n : names)
            if (n != "Freeze" && n != "Unfreeze")
                out.push_back(n);
        return out;
    }
    // In firing order, growing until it is cleared. Tests clear it between steps so that a
    // comparison covers one step only.
    std::vector<std::string> names;
};

using DocumentTest = JobFolderTest;

// Writes a compound file whose "@Header" stream holds the given bytes.
void writeHeaderFile(const QString& file, const QByteArray& header)
{
    // A failed ASSERT returns from this helper only, not from the test that called it: the failure
    // is recorded and the test goes on.
    storage::StoragePtr root;
    ASSERT_EQ(storage::createDocfile(file, storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
    storage::StreamPtr stream;
    // Null and empty differ here: a default-constructed array means no stream at all, while an
    // empty but non-null one would still create a stream, of zero bytes.
    if (!header.isNull()) {
        ASSERT_EQ(root->createStream("@Header", storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        std::uint32_t done = 0;
        stream->write(header.constData(), std::uint32_t(header.size()), &done);
    }
    // Both pointers are locals, so the exclusive hold on the file ends with this function, before
    // a document opens it.
    root->commit();
}

// The fields have no names in the file, so their order and sizes are the format. Without the extra
// field the signature takes bytes 0 to 5, the version 6 and 7, and the run of sixteen bytes 8 to
// 23; the word, the text and the counter follow.
QByteArray headerBytes(std::uint16_t version, bool extra)
{
    vek::ArchiveMemory out;
    out.WriteBytes("@@qrx@", 6);
    out.WriteWord(version);
    // This field moves everything behind it by four bytes. A reader that did not skip it would get
    // a wrong text and counter, which the version 2 case would show.
    if (extra)
        out.WriteDword(0xDEADBEEF);
    for (int i = 0; i < 16; ++i)
        out.WriteByte(std::uint8_t(i));
    out.WriteWord(7);
    WriteArchiveString(out, "header text");
    out.WriteDword(41);
    return out.ToByteArray();
}

} // namespace

TEST_F(DocumentTest, NewJobWithoutANameFiresItsEventsAndNeverLosesTheJob)
{
    CTheDocument doc;
    Recorder recorder(&doc);
    ASSERT_TRUE(doc.NewJob());
    EXPECT_EQ(recorder.withoutFreezes(), (std::vector<std::string>{"New", "Queues"}));
    EXPECT_TRUE(doc.IsJobOpen());
    EXPECT_TRUE(doc.GetJobPath().isEmpty());
    // Taken before the save, because the document returns an empty working path once the job has a
    // name. The copy is what lets the test check later that the working file is gone.
    const QString working = doc.GetWorkingFilePath();
    EXPECT_TRUE(QFile::exists(working));
    EXPECT_EQ(doc.GetDisplayPathName(), "<untitled>");
    doc.UpdateTitle();
    EXPECT_EQ(prompt.mainWindowTitle(), "Brackmoor - <untitled>");

    // Save of a job without a name asks for one; cancelling keeps the job open and unsaved.
    doc.SetDirty();
    // No file is queued, which the dialog treats as a cancel. The single recorded dialog shows
    // that the name was really asked for.
    EXPECT_FALSE(doc.SaveJob());
    EXPECT_TRUE(doc.IsDirty());
    EXPECT_EQ(prompt.fileDialogs().size(), 1u);

    // Yes at the save prompt also names the job. The question says which job it asks about.
    recorder.names.clear();
    // One call uses both entries: the answer goes to the question, and the file to the name dialog
    // that follows because the job has no path yet.
    prompt.queueAnswer(ui::Answer::Yes);
    prompt.queueFile(path("named.qrx"));
    EXPECT_TRUE(doc.PromptSaveModified());
    EXPECT_EQ(prompt.messages().back().text, QStringLiteral("Job file has not been saved. Save it now?\n\n<untitled>"));
    EXPECT_EQ(doc.GetJobPath(), path("named.qrx"));
    EXPECT_TRUE(doc.GetWorkingFilePath().isEmpty());
    EXPECT_FALSE(QFile::exists(working));
    EXPECT_FALSE(doc.IsDirty());
    // Saving under a new name fires SavingAs twice and neither Saving nor Saved; those two belong
    // to a save onto the job's own path.
    EXPECT_EQ(recorder.withoutFreezes(), (std::vector<std::string>{"SavingAs", "SavingAs"}));

    recorder.names.clear();
    EXPECT_TRUE(doc.CloseJob());
    EXPECT_EQ(recorder.withoutFreezes(), (std::vector<std::string>{"Closing", "Close"}));
    EXPECT_FALSE(doc.IsJobOpen());
    doc.UpdateTitle();
    EXPECT_EQ(prompt.mainWindowTitle(), "Brackmoor");
}

TEST_F(DocumentTest, SavedJobReopensWithItsHeaderUsageAndAttributes)
{
    const QString file = path("job.qrx");
    QUuid id;
    {
        // The inner scope destroys this document, so the values checked further down can only come
        // from the file.
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        id = doc.m_jobId;
        // Entry 1 of the attribute texts is the one GetTemplateFolder returns after the job is
        // opened again.
        doc.m_attributeTexts[1] = "/studio/templates";
        doc.m_primaryIsFirst = true;
        doc.m_draftSize = 123456;
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
        EXPECT_FALSE(doc.m_creation.unset);
        // The first save fills both usage records alike. Later saves move the last-save record on
        // and must leave the creation record as it is.
        EXPECT_EQ(doc.m_creation, doc.m_lastSave);
        ASSERT_TRUE(doc.CloseJob());
    }
    CTheDocument doc;
    Recorder recorder(&doc);
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_EQ(recorder.withoutFreezes(), (std::vector<std::string>{"Open", "Queues", "TemplateFolder"}));
    EXPECT_EQ(doc.m_jobId, id);
    // Opening adds one to the counter: the new job was saved with 1, so the first open gives 2.
    EXPECT_EQ(doc.m_openCounter, 2u);
    EXPECT_EQ(doc.GetTemplateFolder(), "/studio/templates");
    EXPECT_TRUE(doc.GetPrimaryIsFirst());
    EXPECT_EQ(doc.GetDraftSize(), 123456);
    EXPECT_FALSE(doc.m_creation.unset);
    // A copy, not a reference, so the comparison after the next save is against the old contents.
    const UsageRecord creation = doc.m_creation;
    EXPECT_EQ(creation.applicationTitle, "Brackmoor");

    // Later saves change only the last-save record.
    ASSERT_TRUE(doc.SaveJob());
    EXPECT_EQ(doc.m_creation, creation);
    ASSERT_TRUE(doc.CloseJob());
    // A closed job leaves nothing of itself behind.
    EXPECT_TRUE(doc.GetTemplateFolder().isEmpty());
    // The draft size falls back to the default from the options, not to zero and not to the 123456
    // of the closed job.
    EXPECT_EQ(doc.GetDraftSize(), GetOptions().DefaultDraftSize);
}

TEST_F(DocumentTest, HeaderVersionsAndDamagedFiles)
{
    struct Case {
        const char* name;
        QByteArray header; // null: no "@Header" stream
        bool opens;
        const char* message;
    };
    // The version cases differ in the high byte: 1 opens with both low bytes tried, 2 comes with
    // the extra field, 3 is refused as too new. The bad signature needs its explicit length of 8,
    // since its text contains a zero byte and would otherwise end after six. The short header
    // keeps 20 bytes, so it stops 12 bytes into the run of sixteen, after a valid signature and
    // version.
    const Case cases[] = {
        {"v1.qrx", headerBytes(0x0100, false), true, nullptr},
        {"v1ff.qrx", headerBytes(0x01FF, false), true, nullptr},
        {"v2.qrx", headerBytes(0x0200, true), true, nullptr},
        {"v3.qrx", headerBytes(0x0300, false), false, "Cannot open file as it was created in a more recent version of the application."},
        {"nohdr.qrx", QByteArray(), false, "Cannot open file as it is invalid."},
        {"badsig.qrx", QByteArray("@@xyz@\x00\x01", 8), false, "Cannot open file as it is invalid."},
        {"short.qrx", headerBytes(0x0100, false).left(20), false, "Archive Exception EndOfFile"},
    };
    for (const Case& c : cases) {
        const QString file = path(c.name);
        writeHeaderFile(file, c.header);
        CTheDocument doc;
        if (c.opens) {
            ASSERT_TRUE(doc.OpenJobFile(file, false)) << c.name;
            // The helper writes 41 and opening adds one.
            EXPECT_EQ(doc.m_openCounter, 42u) << c.name;
            EXPECT_EQ(doc.m_headerText, "header text") << c.name;
            // Written back as version 0x0100, without the extra field of version 2.
            ASSERT_TRUE(doc.SaveJob()) << c.name;
            ASSERT_TRUE(doc.CloseJob());
            CTheDocument again;
            ASSERT_TRUE(again.OpenJobFile(file, false)) << c.name;
            // This word lies behind the place of the optional field. Had the save kept that field
            // under version 0x0100, the reader would look at offset 24 and find bytes 12 and 13 of
            // the run instead of 7.
            EXPECT_EQ(again.m_headerOpaque, 7) << c.name;
        } else {
            try {
                // A damaged file is reported by an exception, not by a false result, so simply
                // returning counts as a failure here.
                doc.OpenJobFile(file, false);
                ADD_FAILURE() << c.name;
            } catch (const std::exception& e) {
                // Caught as std::exception because the cases have different origins: the cut
                // header fails in the archive, the others in the checks of the document.
                EXPECT_STREQ(e.what(), c.message) << c.name;
            }
            EXPECT_FALSE(doc.IsJobOpen()) << c.name;
            // A root storage left behind would keep the file held although no job is open.
            EXPECT_FALSE(doc.GetRootStorage()) << c.name;
        }
    }

    // Not a compound file at all (said so, not "the file already exists"), and a file that is not there.
    QFile text(path("text.qrx"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text");
    text.close();
    // One document serves both failures, so the second attempt also shows that the first left it
    // able to try again.
    CTheDocument doc;
    const struct {
        QString file;
        HRESULT error;
        QString message;
    } failures[] = {
        {path("text.qrx"), E_FILE_INVALID, "Cannot open file as it is invalid."},
        {path("missing.qrx"), E_CANNOT_OPEN_FILE, "Cannot open file. Error: The file could not be found."},
    };
    for (const auto& f : failures) {
        try {
            doc.OpenJobFile(f.file, false);
            ADD_FAILURE();
        } catch (const CMyException& e) {
            EXPECT_EQ(e.Error(), f.error);
            EXPECT_EQ(e.message(), f.message);
        }
    }
}

TEST_F(DocumentTest, ReadOnlyAndLockedFiles)
{
    RUN_IN_A_FRESH_PROCESS();
    const QString file = path("shared.qrx");
    makeJob(file);

    // A second opener while the job is open for writing is told the file is in use.
    CTheDocument first;
    ASSERT_TRUE(first.OpenJobFile(file, false));
    CTheDocument second;
    try {
        // The refusal also holds inside one process: the two documents live side by side in this
        // test.
        second.OpenJobFile(file, false);
        ADD_FAILURE();
    } catch (const CMyException& e) {
        EXPECT_EQ(e.message(), "Cannot open file as it is in use.");
    }
    // Releases the file, so that the attempts below meet its permissions and not the lock.
    first.CloseJob();

    // A file without write permission opens read-only; save says so and writes nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    if (::geteuid() == 0) {
        // Root ignores permissions: an unprivileged child makes the same attempt.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        // The folder was set to 0755 first, because the child needs to pass through it to reach
        // the file. Otherwise its open would fail on the path and say nothing about the file's own
        // mode.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to change first: once the user id is no longer root, the process may
            // not change its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            // The child reports only through its exit code. _exit ends it at once, without
            // destructors or the test framework's own shutdown, which belong to the parent.
            try {
                CTheDocument doc;
                ::_exit(doc.OpenJobFile(file, false) && doc.IsReadOnly() ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit code has a meaning only if the child ended normally; a child killed by a signal
        // stops the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not read-only, 2: the open failed, 3: no unprivileged user";
        // Root would open the file for writing despite its mode, so the rest of the test cannot
        // hold for this user.
        return;
    }
    CTheDocument doc;
    prompt.queueFile(file);
    doc.OnCommand(ID_FILE_OPEN);
    ASSERT_TRUE(doc.IsJobOpen());
    EXPECT_TRUE(doc.IsReadOnly());
    EXPECT_TRUE(prompt.messages().back().text.startsWith("This file is read only."));
    doc.SetDirty();
    // Saving a read-only job asks a question first. With No nothing is written, the save returns
    // false, and the job stays modified.
    prompt.queueAnswer(ui::Answer::No);
    EXPECT_FALSE(doc.SaveJob());
    EXPECT_TRUE(doc.IsDirty());
}

TEST_F(DocumentTest, ExplicitReadOnlyOpenNeverWrites)
{
    const QString file = path("ro.qrx");
    makeJob(file);
    // The lambda limits the life of the file object, so it is closed before the document opens the
    // same file.
    const QByteArray before = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    CTheDocument doc;
    // The file itself is writable here; the second argument alone makes the job read-only.
    ASSERT_TRUE(doc.OpenJobFile(file, true));
    EXPECT_TRUE(doc.IsReadOnly());
    doc.SetDirty();
    prompt.queueAnswer(ui::Answer::No);
    EXPECT_FALSE(doc.SaveJob());
    // The job is still modified when it closes, and that too must leave the file as it was.
    doc.CloseJob();
    QFile after(file);
    after.open(QIODevice::ReadOnly);
    EXPECT_EQ(after.readAll(), before);
}

TEST_F(DocumentTest, CompactReplacesTheFileAndLeavesNoJobOpen)
{
    const QString file = path("compact.qrx");
    makeJob(file);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(doc.SaveJob());
    EXPECT_TRUE(doc.IsCommandEnabled(ID_FILE_CLOSE_COMPACT));
    EXPECT_TRUE(doc.CompactJobFile());
    EXPECT_FALSE(doc.IsJobOpen());
    // The ".cmp" file beside the job exists only while compacting and must be gone once the job
    // file has been replaced.
    EXPECT_FALSE(QFile::exists(file + ".cmp"));
    CTheDocument again;
    EXPECT_TRUE(again.OpenJobFile(file, false));
    // Opens alone are counted: 1 from the new job, 2 with the open above, 3 with this one. The
    // three saves and the compacting add nothing.
    EXPECT_EQ(again.m_openCounter, 3u);

    // A job without a name has no file to compact.
    CTheDocument unnamed;
    ASSERT_TRUE(unnamed.NewJob());
    EXPECT_FALSE(unnamed.IsCommandEnabled(ID_FILE_CLOSE_COMPACT));
    // A refusal leaves the job open, whereas a successful compact closes it.
    EXPECT_FALSE(unnamed.CompactJobFile());
    EXPECT_TRUE(unnamed.IsJobOpen());
}

TEST_F(DocumentTest, FileOnNewNamesAndSavesAtOnce)
{
    // NewJob reads this option, so it is set before the call. The name dialog then comes up inside
    // NewJob, which is why the file is queued ahead of it.
    GetOptions().FileOnNew = true;
    const QString file = path("fileonnew.qrx");
    CTheDocument doc;
    prompt.queueFile(file);
    ASSERT_TRUE(doc.NewJob());
    EXPECT_EQ(doc.GetJobPath(), file);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(doc.GetDisplayPathName(), file);
    // Close saves a modified job without asking.
    doc.SetDirty();
    // Assigning the member directly tells the document nothing, so the modified flag is set by
    // hand. The flag is what makes the close save.
    doc.m_headerText = "saved on close";
    EXPECT_TRUE(doc.CloseJob());
    EXPECT_TRUE(prompt.messages().empty());
    CTheDocument again;
    ASSERT_TRUE(again.OpenJobFile(file, false));
    EXPECT_EQ(again.m_headerText, "saved on close");

    // Cancelling the name cancels the new job.
    CTheDocument cancelled;
    // The first document used up the one queued file, so this dialog finds none and counts as
    // cancelled.
    EXPECT_FALSE(cancelled.NewJob());
    EXPECT_FALSE(cancelled.IsJobOpen());
}

TEST_F(DocumentTest, OpenCommandOnTheOpenFileDoesNothingAndSaveAsOntoItselfSaves)
{
    const QString file = path("same.qrx");
    makeJob(file);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    // Attached after the open, so the list starts empty and holds just what the commands below
    // fire.
    Recorder recorder(&doc);
    prompt.queueFile(file.toUpper() == file ? file : file); // same path
    doc.OnCommand(ID_FILE_OPEN);
    // No Closing or Open event: the job was neither closed nor loaded a second time.
    EXPECT_TRUE(recorder.withoutFreezes().empty());

    prompt.queueFile(file);
    ASSERT_TRUE(doc.SaveJobAs());
    // Choosing the job's own path turns save as into a plain save, with the events of one.
    EXPECT_EQ(recorder.withoutFreezes(), (std::vector<std::string>{"Saving", "Saved"}));

    // Save as of a named job copies it to the new name and goes on there. Its dialog says what it
    // is for and starts beside the job, under the job's name, wherever another dialog was last.
    recorder.names.clear();
    // Points the general files folder away from the job, so a dialog that started there would fail
    // the folder check below.
    GetOptions().FilesPath = QDir::tempPath() + QStringLiteral("/elsewhere/");
    const QString copy = path("copy.qrx");
    prompt.queueFile(copy);
    ASSERT_TRUE(doc.SaveJobAs());
    const ui::FileDialogRequest& asked = prompt.fileDialogs().back();
    EXPECT_EQ(asked.title, QStringLiteral("Save job as"));
    // Compared as directories and not as strings, so a trailing separator makes no difference.
    EXPECT_EQ(QDir(asked.folder), QFileInfo(file).absoluteDir());
    EXPECT_EQ(asked.fileName, QStringLiteral("same.qrx"));
    EXPECT_EQ(doc.GetJobPath(), copy);
    EXPECT_EQ(recorder.withoutFreezes(), (std::vector<std::string>{"SavingAs", "SavingAs"}));
    doc.CloseJob();
    CTheDocument other;
    EXPECT_TRUE(other.OpenJobFile(copy, false));
}

TEST_F(DocumentTest, FreezesNestAndExtraUnfreezesAreRefused)
{
    CTheDocument doc;
    Recorder recorder(&doc);
    doc.Freeze();
    doc.Freeze();
    // Unfreeze is true only when it ends the outermost freeze. The count goes 2, 1, 0, giving
    // false and then true; the third call finds 0, returns false and leaves the count there
    // instead of wrapping below zero.
    EXPECT_FALSE(doc.Unfreeze());
    EXPECT_TRUE(doc.Unfreeze());
    EXPECT_FALSE(doc.Unfreeze());
    EXPECT_EQ(doc.FreezeCount(), 0u);
    // Only the first Freeze and the last Unfreeze fire an event, so nested operations look like
    // one to a listener.
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Freeze", "Unfreeze"}));

    CTheDocumentUser detached(nullptr);
    EXPECT_EQ(detached.GetDocument(), nullptr);
}

TEST_F(DocumentTest, SavedJobOpensInOlefileWithItsRootStreams)
{
    const QString file = path("tree.qrx");
    makeJob(file);
    QProcess python;
    // With -c, Python puts the first argument after the script into sys.argv[1], so that is the
    // job file. The script sorts the entries, which makes the output independent of their order in
    // the file.
    python.start("/usr/bin/python3", {"-c",
        "import olefile,sys\n"
        "f=olefile.OleFileIO(sys.argv[1])\n"
        "print(sorted('/'.join(e) for e in f.listdir(streams=True, storages=True)))\n"
        "h=f.openstream('@Header').read()\n"
        "print(h[:6].decode(), h[6], h[7])\n", file});
    ASSERT_TRUE(python.waitForFinished(30000));
    // A missing module ends Python with a non-zero code, which skips the test. Python that does
    // not start at all fails the wait above instead.
    if (python.exitCode() != 0)
        GTEST_SKIP() << "olefile is not available: " << python.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    EXPECT_TRUE(out.contains("['#Composite', '#Composite/@List', '#Group', '#Group/@List', '@Attributes', '@Backgrounds', "
                             "'@Backgrounds/@Links', '@Backgrounds/@List', '@Details', '@Details/@Attributes', '@Details/@File', "
                             "'@Details/@Folders', '@Details/@Folders/@List', '@Details/@Match', "
                             "'@Details/@Match/@Table', '@Details/@Subjects', '@Details/@Subjects/@List', "
                             "'@Graphics', '@Graphics/@Links', '@Graphics/@List', '@Header', '@Images-Group', "
                             "'@Images-Group/@ICM', '@Images-Group/@List', '@Images-Individual', '@Images-Individual/@ICM', "
                             "'@Images-Individual/@List', '@Masks', '@Masks/@Links', '@Masks/@List', '@Usage']"))
        << out.toStdString();
    // The two numbers are the version word 0x0100 in the file, low byte first: 0, then 1.
    EXPECT_TRUE(out.contains("@@qrx@ 0 1")) << out.toStdString();
}

TEST_F(DocumentTest, NotesAreWrittenOnlyWhenChanged)
{
    const QString file = path("notes.qrx");
    makeJob(file);
    // Opens the file afresh on each call and releases it on return. It denies other writers, so it
    // can be called only while no document has the job open for writing.
    auto hasNotesStream = [&] {
        storage::StoragePtr root;
        EXPECT_EQ(storage::openStorage(file, storage::STGM_READ | storage::STGM_SHARE_DENY_WRITE, &root), S_OK);
        storage::StreamPtr stream;
        return SUCCEEDED(root->openStream("@Notes", storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream));
    };
    EXPECT_FALSE(hasNotesStream());

    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_TRUE(doc.GetNotes().isEmpty());
    // Saving with untouched notes must not create an empty stream, as the check after the close
    // confirms.
    ASSERT_TRUE(doc.SaveJob());
    doc.CloseJob();
    EXPECT_FALSE(hasNotesStream());
    ASSERT_TRUE(doc.OpenJobFile(file, false));

    // OK in the dialog marks the job changed even with the same text.
    prompt.queueNotes(QString(300, 'n'));
    // The queued note has 300 characters, more than the 255 a one-byte length can count, and gives
    // the later short note something longer to replace.
    doc.OnCommand(ID_FILE_NOTES);
    EXPECT_TRUE(doc.IsDirty());
    EXPECT_TRUE(doc.NotesChanged());
    ASSERT_TRUE(doc.SaveJob());
    // The save clears the mark, so a following save has no reason to write the notes again.
    EXPECT_FALSE(doc.NotesChanged());
    doc.SetNotes("short");
    ASSERT_TRUE(doc.SaveJob());
    doc.CloseJob();

    {
        storage::StoragePtr root;
        ASSERT_EQ(storage::openStorage(file, storage::STGM_READ | storage::STGM_SHARE_DENY_WRITE, &root), S_OK);
        storage::StreamPtr stream;
        ASSERT_EQ(root->openStream("@Notes", storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        storage::StatInfo info;
        // The size is read from the storage itself, because loading the note through a document
        // would not reveal leftover bytes behind the text.
        stream->stat(&info);
        EXPECT_EQ(info.size, 2u + 1u + 5u); // schema, one-byte prefix, text: no tail of the longer note
    }

    CTheDocument again;
    ASSERT_TRUE(again.OpenJobFile(file, false));
    EXPECT_EQ(again.GetNotes(), "short");
}

// A job too large for the memory the program may use (an address-space limit): the box read
// only "std::bad_alloc". It names the job and says that memory ran out, by File Open and by a
// job named at the start; no job is left half open, and the next open works.
TEST_F(DocumentTest, MemoryRunningOutWhileAJobOpensIsToldNamingTheJob)
{
    const QString file = path("large.qrx");
    makeJob(file);
    struct Way {
        const char* what;
        std::function<void(CTheDocument&)> open;
    };
    const Way ways[] = {
        {"File Open", [&](CTheDocument& doc) {
             prompt.queueFile(file);
             doc.OnCommand(ID_FILE_OPEN);
         }},
        {"a job named at the start", [&](CTheDocument& doc) { EXPECT_EQ(doc.OpenDocumentFile(file), nullptr); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        CTheDocument doc;
        int reads = 0;
        // The hook replaces the reading of a section with a failed allocation. It refers to the
        // local counter, so it has to be removed before that counter goes out of scope.
        SetSectionReadFault([&reads] {
            ++reads;
            throw std::bad_alloc();
        });
        // Drops earlier messages, so the single one expected below belongs to this open.
        prompt.clearRecords();
        way.open(doc);
        SetSectionReadFault(nullptr);
        // One read only: the open gives up at the first failure and does not try again.
        EXPECT_EQ(reads, 1);
        EXPECT_FALSE(doc.IsJobOpen());
        ASSERT_EQ(prompt.messages().size(), 1u);
        const QString text = prompt.messages().front().text;
        EXPECT_TRUE(text.contains(QStringLiteral("memory ran out"))) << text.toStdString();
        // The message shows the path with the separators of the platform, so the expected path is
        // converted in the same way.
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(file))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("bad_alloc"))) << text.toStdString();
        // Uses the same document, now without the hook, to show that the failed open left no state
        // in the way.
        EXPECT_TRUE(doc.OpenJobFile(file, false));
        doc.CloseJob();
    }
}
