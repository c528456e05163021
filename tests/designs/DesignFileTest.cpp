#include "designs/Design.h"

#include "designs/CompoundLayout.h"
#include "designs/DesignCollection.h"
#include "designs/DesignSizes.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/SearchPaths.h"
#include "imaging/model/DesignImageList.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/StreamLimits.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"
#include "platform/storage/Stream.h"
#include "platform/ui/UserPrompt.h"

#include "FileRewriter.h"
#include "FreshProcess.h"
#include "NoisePicture.h"
#include "OtherUser.h"
#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace storage;

namespace {

// Records the file events of a design, in order.
class EventLog : public EventSink {
public:
    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<DesignFileNewEvent*>(event))
            names << "new";
        else if (dynamic_cast<DesignFileOpenEvent*>(event))
            names << "open";
        else if (dynamic_cast<DesignFileSaveEvent*>(event))
            names << "save";
        else if (dynamic_cast<DesignFileCloseEvent*>(event))
            names << "close";
        else if (dynamic_cast<DesignTwinChanged*>(event))
            names << "twin";
        return 0;
    }
    QStringList take()
    {
        QStringList out = names;
        names.clear();
        return out;
    }
    QStringList names;
};

// A composite that cannot be written: the fault a full disk or a broken object gives part-way
// through a save.
class UnwritableComposite : public vekImage::Composite {
public:
    vekImage::ImagePtr clone() const override { return std::make_shared<UnwritableComposite>(); }

protected:
    void saveContent(QDataStream&) const override { throw std::runtime_error("the disk is full"); }
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every element of a compound file with the md5 of each stream: what the file holds, whichever
// free sectors a transaction may have used.
void listContent(Storage& storage, const QString& prefix, QStringList& out)
{
    std::vector<StatInfo> elements;
    storage.enumElements(&elements);
    for (const StatInfo& e : elements) {
        if (e.type == ElementType::Storage) {
            StoragePtr child;
            if (storage.openStorage(e.name, STGM_SHARE_EXCLUSIVE, &child) == S_OK)
                listContent(*child, prefix + e.name + "/", out);
            out << prefix + e.name + "/";
        } else {
            StreamPtr stream;
            QByteArray bytes(int(e.size), 0);
            std::uint32_t done = 0;
            if (storage.openStream(e.name, STGM_SHARE_EXCLUSIVE, &stream) == S_OK)
                stream->read(bytes.data(), std::uint32_t(bytes.size()), &done);
            out << prefix + e.name + " " + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        }
    }
}

QStringList contentOf(const QString& file)
{
    StoragePtr root;
    QStringList out;
    if (openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root) == S_OK)
        listContent(*root, {}, out);
    return out;
}

struct ToolResult {
    bool ran = false;
    QString out;
    QByteArray bytes;
};

ToolResult run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QByteArray bytes = process.readAllStandardOutput();
    return {true, QString::fromUtf8(bytes), bytes};
}

// The tree of a compound file and the hex of its "@Header" stream, as olefile reads them.
ToolResult olefileView(const QString& file)
{
    return run("/usr/bin/python3", {"-c",
                                    "import olefile,sys\n"
                                    "f=olefile.OleFileIO(sys.argv[1])\n"
                                    "for e in sorted('/'.join(e) for e in f.listdir(streams=True, storages=True)): print(e)\n"
                                    "print(f.openstream('@Header').read().hex())\n",
                                    file});
}

class DesignFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        AddDesignStrings();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // A subject strip with one text item, saved under the name.
    DesignTemplatePtr savedDesign(const QString& name, const QString& price = {}, const QString& size = {})
    {
        DesignTemplatePtr design = CreateNewDesign(DesignKindSubjectStrip);
        design->description = QStringLiteral("Strip");
        design->key = QStringLiteral("K1");
        design->priceCode = price;
        design->sizeCode = size;
        design->GetImage(true)->Add(com::Variant(), QStringLiteral("hole"),
                                    vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.5, 0.5, 0.0),
                                    vekImage::ContentPlacement::fillsItem(), vekImage::Composite::create());
        EXPECT_TRUE(design->SaveAsPath(path(name)));
        return design;
    }

    // Rewrites bytes of the "@Header" stream of a file.
    void patchHeader(const QString& file, int offset, const QByteArray& bytes)
    {
        StoragePtr root;
        ASSERT_EQ(openStorage(file, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
        StreamPtr stream;
        ASSERT_EQ(root->openStream("@Header", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        ASSERT_EQ(stream->seek(offset, SeekOrigin::Set, nullptr), S_OK);
        ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
};

} // namespace

TEST(DesignModel, KindsTraitsAndVersionNames)
{
    EXPECT_FALSE(CreateDesignOfKind(3));
    EXPECT_FALSE(CreateDesignOfKind(11));
    EXPECT_FALSE(CreateDesignOfKind(-1));
    for (int kind : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}) {
        const DesignTemplatePtr design = CreateDesignOfKind(kind);
        ASSERT_TRUE(design) << kind;
        EXPECT_EQ(design->GetKind(), kind);
        EXPECT_EQ(design->GetFirstVersionName(), kind == 5 ? "Rotated" : "Horizontal");
        EXPECT_EQ(design->GetSecondVersionName(), kind == 5 ? "NonRotated" : "Vertical");
        EXPECT_EQ(design->CanHoldImageHoles(), kind != 9 && kind != 10) << kind;
        const bool plate = kind == 1 || kind == 2 || kind == 6 || kind == 7;
        EXPECT_EQ(design->HasCutMarks(), !plate) << kind;
        EXPECT_EQ(design->UsesAbstractUnits(), (kind == 1 || kind == 6 || kind == 7) ? 1 : 0) << kind;
    }
    const DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
    CCutMarks marks = design->GetCutMarks();
    design->SetCutMarks(marks);
    EXPECT_FALSE(design->IsDirty()) << "equal marks change nothing";
    marks.editMarks().push_back({1.0, true, false});
    design->SetCutMarks(marks);
    EXPECT_TRUE(design->IsDirty());
}

TEST_F(DesignFile, HeaderVersionsAndTreeSeenByOtherReaders)
{
    struct Case {
        const char* price;
        const char* size;
        const char* versionHex;   // the version word as stored
        const char* tail;         // the four strings as stored
    };
    const std::vector<Case> cases = {
        {"", "", "0001", "055374726970024b310000"},
        {"P9", "", "1001", "055374726970024b3102503900"},
        {"", "2032:2540:3", "2001", "055374726970024b31000b323033323a323534303a33"},
        {"P9", "S", "2001", "055374726970024b310250390153"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionHex);
        const QString file = path(QStringLiteral("h%1.sst").arg(c.versionHex));
        const DesignTemplatePtr design = savedDesign(QFileInfo(file).fileName(), c.price, c.size);
        const ToolResult ole = olefileView(file);
        if (!ole.ran)
            GTEST_SKIP() << "olefile is not available";
        const QStringList lines = ole.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 6);
        EXPECT_EQ(lines.mid(0, 5), (QStringList{"@Attributes", "@CutMarks", "@Header", "@Images", "@Images/Default"}));
        const QString header = lines[5];
        EXPECT_TRUE(header.startsWith(QStringLiteral("40786f7440") + c.versionHex + "08000000" + "00000000")) << header.toStdString();
        // identity (16 bytes) then the save count 1, then the strings
        EXPECT_EQ(header.mid(30 + 32, 8), "01000000");
        EXPECT_EQ(header.mid(30 + 32 + 8), QString::fromLatin1(c.tail));
        const DesignHeader read = ReadDesignHeaderFromFile(file);
        EXPECT_EQ(read.priceCode, QString::fromLatin1(c.price));
        EXPECT_EQ(read.sizeCode, QString::fromLatin1(c.size));
        EXPECT_EQ(read.identity, design->Identity());
        EXPECT_FALSE(read.identity.isNull());
        const ToolResult gsf = run("gsf", {"cat", file, "@Header"});
        if (gsf.ran) {
            EXPECT_EQ(QString::fromLatin1(gsf.bytes.toHex()), header);
            EXPECT_EQ(run("gsf", {"cat", file, "@Attributes"}).bytes, QByteArray("\x00\x01", 2));
            const ToolResult list = run("gsf", {"list", file});
            for (const char* name : {"@Header", "@Attributes", "@CutMarks", "@Images"})
                EXPECT_TRUE(list.out.contains(name)) << list.out.toStdString();
        }
    }
}

TEST_F(DesignFile, HeaderAcceptanceTable)
{
    savedDesign("base.sst");
    struct Case {
        const char* name;
        int offset;
        QByteArray bytes;
        bool readable;   // the header reads
        bool loadable;   // the file loads as a design
    };
    const std::vector<Case> cases = {
        {"version 0x0180", 5, QByteArray("\x80\x01", 2), true, true},
        {"version 0x0200", 5, QByteArray("\x00\x02", 2), false, false},
        {"bad signature", 0, QByteArray("@xox@"), false, false},
        {"flag bit 1", 11, QByteArray("\x02\x00\x00\x00", 4), true, false},
        {"kind 3", 7, QByteArray("\x03\x00\x00\x00", 4), true, false},
        {"kind 11", 7, QByteArray("\x0b\x00\x00\x00", 4), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("case.sst"));
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(path("base.sst"), file));
        patchHeader(file, c.offset, c.bytes);
        bool readable = true;
        try {
            ReadDesignHeaderFromFile(file);
        } catch (const CMyException& error) {
            readable = false;
            EXPECT_EQ(error.Error(), E_FILE_INVALID);
            EXPECT_TRUE(error.message().contains("case.sst")) << error.message().toStdString();
        }
        EXPECT_EQ(readable, c.readable);
        bool loadable = true;
        try {
            LoadDesignFileReadOnly(file);
        } catch (const CMyException& error) {
            loadable = false;
            EXPECT_EQ(error.Error(), E_FILE_INVALID);
            EXPECT_TRUE(error.message().contains("case.sst"));
        }
        EXPECT_EQ(loadable, c.loadable);
    }
}

TEST_F(DesignFile, LifecycleEventsAndFlags)
{
    EventLog log;
    const DesignTemplatePtr design = CreateDesignOfKind(DesignKindFolderHeader);
    design->Subscribe(&log);

    EXPECT_FALSE(design->Save()) << "not open";
    ASSERT_TRUE(design->New());
    EXPECT_EQ(log.take(), QStringList{"new"});
    EXPECT_TRUE(design->IsCreatedNew());
    EXPECT_TRUE(design->IsFileOpen());

    // Save of a design never saved asks for a file.
    prompt.queueFile(path("a.fht"));
    CCutMarks marks = design->GetCutMarks();
    marks.editMarks().push_back({1.0, true, false});
    design->SetCutMarks(marks);
    ASSERT_TRUE(design->Save());
    EXPECT_EQ(log.take(), QStringList{"save"});
    EXPECT_FALSE(design->IsDirty());
    EXPECT_EQ(design->GetFileMember(), path("a.fht"));
    ASSERT_EQ(prompt.fileDialogs().size(), 1u);
    EXPECT_EQ(prompt.fileDialogs()[0].title, "Save file");
    EXPECT_EQ(prompt.fileDialogs()[0].filter, "Folder header templates (*.fht);;All Files (*)");
    EXPECT_EQ(prompt.fileDialogs()[0].defaultSuffix, "fht");

    // Cancelled Save As: nothing happens.
    EXPECT_FALSE(design->SaveAs());
    EXPECT_TRUE(log.take().isEmpty());

    ASSERT_TRUE(design->Close());
    EXPECT_EQ(log.take(), QStringList{"close"});
    EXPECT_FALSE(design->IsFileOpen());
    EXPECT_TRUE(design->GetFileMember().isEmpty());

    // The open dialog of every family starts where the last choice was made.
    prompt.queueFile(path("a.fht"));
    const DesignTemplatePtr chosen = PromptOpenDesignFile(false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(prompt.fileDialogs().back().folder, dir.path());
    EXPECT_EQ(prompt.fileDialogs().back().filter,
              "All templates (*.des *.sst *.fht);;Subject strip templates (*.sst);;Folder header templates (*.fht);;All Files (*)");
    chosen->Close();

    // Opened again: the marks and strings come back; a second save raises the save count.
    design->Open(1, path("a.fht"), true);
    EXPECT_EQ(log.take(), QStringList{"open"});
    EXPECT_FALSE(design->IsReadOnly());
    EXPECT_EQ(design->GetCutMarks(), marks);
    EXPECT_EQ(design->SaveCount(), 1u);
    // A shorter header and fewer marks leave no tail of the longer ones behind.
    design->description = QString(300, QLatin1Char('d'));
    design->SetDirty(true);
    ASSERT_TRUE(design->Save());
    design->description = QStringLiteral("d");
    CCutMarks fewer = design->GetCutMarks();
    fewer.editMarks().clear();
    design->SetCutMarks(fewer);
    ASSERT_TRUE(design->Save());
    EXPECT_EQ(design->SaveCount(), 3u);
    const DesignHeader reread = ReadDesignHeaderFromFile(path("a.fht"));
    EXPECT_EQ(reread.saveCount, 3u);
    EXPECT_EQ(reread.description, "d");
    {
        StoragePtr root;
        ASSERT_EQ(openStorage(path("a.fht"), STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
        StreamPtr header, cutMarks;
        ASSERT_EQ(root->openStream("@Header", STGM_SHARE_EXCLUSIVE, &header), S_OK);
        ASSERT_EQ(root->openStream("@CutMarks", STGM_SHARE_EXCLUSIVE, &cutMarks), S_OK);
        StatInfo info;
        header->stat(&info);
        EXPECT_EQ(info.size, 35u + 2 + 1 + 1 + 1);
        cutMarks->stat(&info);
        EXPECT_EQ(info.size, 11u);
    }
    design->Close();
    design->Unsubscribe(&log);

    // A file without write permission opens for writing as read-only (as root the mode is
    // not enforced, so only check where it is).
    QFile(path("a.fht")).setPermissions(QFileDevice::ReadOwner);
    const DesignTemplatePtr readOnly = LoadDesignFile(1, path("a.fht"), true);
    if (!QFileInfo(path("a.fht")).isWritable()) {
        EXPECT_TRUE(readOnly->IsReadOnly());
        readOnly->SetDirty(true);
        EXPECT_FALSE(readOnly->Save());
        EXPECT_TRUE(readOnly->IsDirty());
    }
}

// The attributes of a design file damaged: the box says in words what is wrong, never the
// archive's own text or the reader's source line.
TEST_F(DesignFile, DamagedAttributesAreToldInWords)
{
    const struct {
        const char* name;
        QByteArray bytes;
        const char* words;
    } cases[] = {
        {"empty", QByteArray(), "Its data ends too soon (EndOfFile)"},
        {"cut in its version", QByteArray("\x00", 1), "Its data ends too soon (EndOfFile)"},
        {"a later version", QByteArray("\x00\x02", 2), "is of a version this program does not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("d.sst"));
        savedDesign("d.sst");
        {
            StoragePtr root;
            ASSERT_EQ(openStorage(path("d.sst"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
            StreamPtr stream;
            ASSERT_EQ(root->createStream("@Attributes", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream),
                      S_OK);
            if (!c.bytes.isEmpty()) {
                ASSERT_EQ(stream->write(c.bytes.constData(), std::uint32_t(c.bytes.size()), nullptr), S_OK);
            }
            stream.reset();
            ASSERT_EQ(root->commit(), S_OK);
        }
        prompt.clearRecords();
        const DesignTemplatePtr design = LoadDesignFile(1, path("d.sst"), true);
        EXPECT_TRUE(design->IsReadOnly());
        ASSERT_EQ(prompt.messages().size(), 1u);
        const QString text = prompt.messages()[0].text;
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(path("d.sst")))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.words))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Archive Exception"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral(".cpp("))) << text.toStdString();
    }
}

TEST_F(DesignFile, DamagedSectionOpensReadOnly)
{
    savedDesign("d.sst");
    {
        StoragePtr root;
        ASSERT_EQ(openStorage(path("d.sst"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
        StreamPtr stream;
        ASSERT_EQ(root->openStream("@CutMarks", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        ASSERT_EQ(stream->write("\x00\x02", 2, nullptr), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    const QByteArray before = fileBytes(path("d.sst"));
    const DesignTemplatePtr design = LoadDesignFile(1, path("d.sst"), true);
    EXPECT_EQ(prompt.messages().size(), 1u) << "the read error is shown";
    EXPECT_TRUE(design->IsFileOpen());
    EXPECT_TRUE(design->IsReadOnly());
    design->SetDirty(true);
    EXPECT_FALSE(design->Save());
    EXPECT_EQ(fileBytes(path("d.sst")), before);
}

// A design file damaged anywhere: every failure of reading it (the header, the opening, each
// version's picture, the cut marks), thrown or shown in a box, names the file and its cause with
// a code, and a file that is there is never "not found".
TEST_F(DesignFile, EveryLoadErrorOfAFlippedByteNamesTheFileAndTheCause)
{
    {
        const DesignTemplatePtr design = CreateNewDesign(DesignKindSubjectStrip);
        design->description = QStringLiteral("Strip");
        const CompositePtr image = design->GetImage(true);
        image->Add(com::Variant(), QStringLiteral("hole"), vekImage::TVekFrame(vekImage::VekUnitRelative, 0.3, 0.5, 0.4, 0.8, 0.0),
                   vekImage::ContentPlacement::fillsItem(), vekImage::Composite::create());
        auto text = std::make_shared<vekImage::TextObject>();
        text->setText(QStringLiteral("Name: [@name]"));
        text->setFont(0, 13, vekImage::LogFontRecord{});
        image->Add(com::Variant(), QStringLiteral("text"), vekImage::TVekFrame(vekImage::VekUnitRelative, 0.8, 0.5, 0.3, 0.2, 0.0),
                   vekImage::ContentPlacement::fillsItem(), text);
        design->CreateOrientationTwin();
        CCutMarks marks;
        marks.setMarks({CutMark{1.0, true, false}});
        design->SetCutMarks(marks);
        ASSERT_TRUE(design->SaveAsPath(path("good.sst")));
    }
    const QByteArray good = fileBytes(path("good.sst"));
    ASSERT_GT(good.size(), 1024);
    const QString file = path("flipped.sst");
    const QString shownName = QDir::toNativeSeparators(file);
    // What each load step ends with: nothing, or the text of the program's exception.
    const auto failure = [&](const std::function<void()>& step, HRESULT* code) -> QString {
        try {
            step();
            return {};
        } catch (const CMyException& error) {
            *code = error.Error();
            return error.message();
        } catch (const std::exception& error) {
            *code = S_OK;
            return QStringLiteral("<not the program's exception> ") + QString::fromUtf8(error.what());
        }
    };
    const auto checkText = [&](const QString& text, int offset, const char* where) {
        EXPECT_TRUE(text.contains(shownName)) << "byte " << offset << ", " << where << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("(error 0x"))) << "byte " << offset << ", " << where << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("could not be found"))) << "byte " << offset << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral(".cpp("))) << "byte " << offset << ": " << text.toStdString();
        // The cause: something beyond the file's name and the code.
        QString cause = text;
        cause.remove(shownName).remove(QRegularExpression(QStringLiteral("\\(error 0x[0-9A-F]{8}\\)")));
        EXPECT_GT(cause.simplified().size(), QStringLiteral("The design file \"\" cannot be read: ").size() + 3)
            << "byte " << offset << ": " << text.toStdString();
    };
    int failed = 0;
    // Every 7th byte: each sector kind of the file is hit many times over.
    for (int offset = 0; offset < good.size(); offset += 7) {
        QByteArray bytes = good;
        bytes[offset] = char(~bytes[offset]);
        QFile::remove(file);
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes), bytes.size());
        }
        // Damaged as it lies on disk, not a file still being written.
        const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), anHourAgo, 0), 0);
        prompt.clearRecords();
        HRESULT code = S_OK;
        QStringList texts;
        texts << failure([&] { ReadAnyDesignHeader(file); }, &code);
        DesignPtr design;
        texts << failure([&] { design = LoadAnyDesign(file); }, &code);
        if (design) {
            texts << failure([&] { design->GetCutMarks(); }, &code);
            if (design->HasVersions()) {
                texts << failure([&] { design->GetFirstVersionImage(false); }, &code);
                texts << failure([&] { design->GetSecondVersionImage(false); }, &code);
            } else {
                texts << failure([&] { design->GetImage(false); }, &code);
            }
        }
        bool any = false;
        for (const QString& text : texts) {
            if (text.isEmpty())
                continue;
            any = true;
            checkText(text, offset, "thrown");
            EXPECT_TRUE(FAILED(code)) << "byte " << offset;
        }
        for (const ui::MessageBoxRequest& box : prompt.messages()) {
            any = true;
            checkText(box.text, offset, "shown");
        }
        failed += any ? 1 : 0;
    }
    EXPECT_GT(failed, 20) << "the damage reaches the reader";
}

TEST_F(DesignFile, FailedSaveLeavesTheFileAndTheDirtyFlag)
{
    const DesignTemplatePtr design = savedDesign("f.sst");
    const QStringList contentBefore = contentOf(path("f.sst"));
    ASSERT_FALSE(contentBefore.isEmpty());
    EventLog log;
    design->Subscribe(&log);
    design->GetImage(true)->Add(com::Variant(), QStringLiteral("bad"),
                                vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 1, 1, 0),
                                vekImage::ContentPlacement::fillsItem(), std::make_shared<UnwritableComposite>());
    design->description = QStringLiteral("changed");
    design->SetDirty(true);
    const std::uint32_t saveCount = design->SaveCount();

    EXPECT_FALSE(design->Save());
    EXPECT_TRUE(design->IsDirty());
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(design->SaveCount(), saveCount);
    EXPECT_EQ(contentOf(path("f.sst")), contentBefore);
    ASSERT_FALSE(prompt.messages().empty());
    EXPECT_EQ(prompt.messages().back().text.toStdString(),
              QStringLiteral("The design file \"%1\" cannot be saved: the disk is full (error 0x80004005)")
                  .arg(QDir::toNativeSeparators(path("f.sst")))
                  .toStdString());

    // Save As over another existing file leaves that file too.
    savedDesign("other.sst");
    const QStringList other = contentOf(path("other.sst"));
    EXPECT_FALSE(design->SaveAsPath(path("other.sst")));
    EXPECT_EQ(contentOf(path("other.sst")), other);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left";
    EXPECT_EQ(design->GetFileMember(), path("f.sst"));
    design->Unsubscribe(&log);
}

// A template holding what the reader would refuse is not saved: the old file stays as it was, no
// file is made beside it, and the message names the template and the limit. At the limit it saves
// and opens again.
TEST_F(DesignFile, ASaveTheReaderWouldRefuseIsRefusedBeforeAnythingIsWritten)
{
    const auto text = [](int length) -> vekImage::ImagePtr {
        auto object = std::make_shared<vekImage::TextObject>();
        object->setText(QString(length, QLatin1Char('x')));
        return object;
    };
    // Composites within the design's own, the deepest `depth` objects down in its file.
    const auto nested = [](int depth) -> vekImage::ImagePtr {
        auto top = vekImage::Composite::create();
        auto current = top;
        for (int level = 3; level <= depth; ++level) {
            auto next = vekImage::Composite::create();
            current->Add(com::Variant(), QString(), vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1, 1, 1, 0), {}, next);
            current = next;
        }
        return top;
    };
    const struct {
        const char* name;
        vekImage::ImagePtr object;
        const char* refusal; // nullptr: saved
    } cases[] = {
        {"the longest text", text(vekImage::kMaxTextLength - 1), nullptr},
        {"a text one longer", text(vekImage::kMaxTextLength), "A text of more than 262,143 characters cannot be stored"},
        {"objects nested to the limit", nested(vekImage::kMaxObjectNesting), nullptr},
        {"objects nested one deeper", nested(vekImage::kMaxObjectNesting + 1),
         "Objects nested more than 64 deep cannot be stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clearRecords();
        const DesignTemplatePtr design = savedDesign("limit.sst");
        const QStringList before = contentOf(path("limit.sst"));
        const int items = design->GetImage(true)->Count();
        design->GetImage(true)->Add(com::Variant(), QStringLiteral("big"),
                                    vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.5, 0.5, 0.0),
                                    vekImage::ContentPlacement::fillsItem(), c.object);
        design->SetDirty(true);
        if (!c.refusal) {
            ASSERT_TRUE(design->Save());
            const DesignTemplatePtr back = LoadDesignFileReadOnly(path("limit.sst"));
            ASSERT_TRUE(back);
            EXPECT_EQ(back->GetImage(false)->Count(), items + 1) << "opens again whole";
            EXPECT_TRUE(prompt.messages().empty());
            continue;
        }
        EXPECT_FALSE(design->Save());
        EXPECT_TRUE(design->IsDirty());
        EXPECT_EQ(contentOf(path("limit.sst")), before) << "the old template stays";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "nothing written beside it";
        ASSERT_EQ(prompt.messages().size(), 1u);
        const QString message = prompt.messages()[0].text;
        EXPECT_TRUE(message.startsWith(QStringLiteral("The design file \"%1\" cannot be saved: ")
                                           .arg(QDir::toNativeSeparators(path("limit.sst")))))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.refusal), Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_NO_THROW(LoadDesignFileReadOnly(path("limit.sst")));
    }
}

TEST_F(DesignFile, SaveAsTheSameFileSavesInPlace)
{
    const DesignTemplatePtr design = savedDesign("s.sst");
    ASSERT_TRUE(QFile::link(path("s.sst"), path("link.sst")));
    for (const QString& alias : {path("link.sst"), dir.path() + "/./s.sst", dir.path() + "/../" + QFileInfo(dir.path()).fileName() + "/s.sst"}) {
        SCOPED_TRACE(alias.toStdString());
        design->description = alias;
        design->SetDirty(true);
        ASSERT_TRUE(design->SaveAsPath(alias));
        EXPECT_TRUE(QFileInfo(path("link.sst")).isSymLink()) << "the link is not replaced";
        EXPECT_EQ(ReadDesignHeaderFromFile(path("s.sst")).description, alias);
        EXPECT_EQ(design->GetFileMember(), path("s.sst"));
    }
}

// Saves of a template holding a picture, the picture unchanged: the file keeps its size instead
// of carrying each old copy along as free space; what other programs put in it stays, and
// olefile reads it.
TEST_F(DesignFile, SavesOfATemplateWithAPictureKeepItsSize)
{
    const auto picture = noisePicture(path("noise.png"), 300, 12345);

    const DesignTemplatePtr design = savedDesign("p.sst");
    design->GetImage(true)->Add(com::Variant(), QStringLiteral("picture"),
                                vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.5, 0.5, 0.0),
                                vekImage::ContentPlacement::fillsItem(), picture);
    design->SetDirty(true);
    ASSERT_TRUE(design->Save());
    {
        // A stream of another program's, which a save must keep.
        StoragePtr root;
        StreamPtr stream;
        ASSERT_EQ(openStorage(path("p.sst"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
        ASSERT_EQ(root->createStream("Foreign", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        ASSERT_EQ(stream->write("kept", 4, nullptr), S_OK);
        stream.reset();
        ASSERT_EQ(root->commit(), S_OK);
    }
    const qint64 first = QFileInfo(path("p.sst")).size();
    ASSERT_GT(first, 250000);
    for (int save = 0; save < 3; ++save) {
        design->description = QStringLiteral("save %1").arg(save);
        design->SetDirty(true);
        ASSERT_TRUE(design->Save());
        EXPECT_LE(QFileInfo(path("p.sst")).size(), first + 8192) << "save " << save;
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"p.sst*"}, QDir::Files), QStringList{"p.sst"}) << "no temporary file is left";
    const DesignTemplatePtr back = LoadDesignFileReadOnly(path("p.sst"));
    EXPECT_EQ(back->description, QStringLiteral("save 2"));
    EXPECT_EQ(back->GetImage(false)->Count(), 2);
    StoragePtr root;
    StreamPtr stream;
    ASSERT_EQ(openStorage(path("p.sst"), STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    EXPECT_EQ(root->openStream("Foreign", STGM_SHARE_EXCLUSIVE, &stream), S_OK);
    const ToolResult ole = olefileView(path("p.sst"));
    if (ole.ran) {
        EXPECT_TRUE(ole.out.contains("Foreign")) << ole.out.toStdString();
    }
}

TEST_F(DesignFile, ImagesStatesTable)
{
    // A landscape design of one version.
    const DesignTemplatePtr design = CreateNewDesign(DesignKindGroup);
    design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 6, 4));
    design->GetImage(true)->Add(com::Variant(), QStringLiteral("hole"),
                                vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.5, 0.5, 0.0),
                                vekImage::ContentPlacement::fillsItem(), vekImage::Composite::create());
    ASSERT_TRUE(design->SaveAsPath(path("v.sst")));
    const auto entries = [&](const QString& file) {
        StoragePtr root, images;
        EXPECT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
        EXPECT_EQ(root->openStorage("@Images", STGM_SHARE_EXCLUSIVE, &images), S_OK);
        std::vector<StatInfo> list;
        images->enumElements(&list);
        QStringList names;
        for (const StatInfo& e : list)
            names << e.name;
        names.sort();
        return names;
    };
    EXPECT_EQ(entries(path("v.sst")), QStringList{"Default"});

    // Twins of a landscape design: it stays first and selected.
    EventLog log;
    design->Subscribe(&log);
    const CompositePtr landscape = design->GetImage(true);
    design->CreateOrientationTwin();
    EXPECT_EQ(log.take(), QStringList{"twin"});
    EXPECT_TRUE(design->IsFirstVersionSelected());
    EXPECT_EQ(design->GetFirstVersionImage(true), landscape);
    const vekImage::TVekSize second = design->GetSecondVersionImage(true)->size();
    EXPECT_EQ(second.width, landscape->size().height);
    design->SelectFirstVersion();
    EXPECT_TRUE(log.take().isEmpty()) << "selecting the selected version fires nothing";
    ASSERT_TRUE(design->Save());
    EXPECT_EQ(entries(path("v.sst")), (QStringList{"Horizontal", "Vertical"}));
    EXPECT_EQ(ReadDesignHeaderFromFile(path("v.sst")).flags & DesignFlagVersions, 1u);

    // Opened for reading: read-only callers share the cached composite, editors get copies.
    {
        const DesignTemplatePtr reader = LoadDesignFileReadOnly(path("v.sst"));
        EXPECT_TRUE(reader->HasVersions());
        EXPECT_TRUE(reader->IsFirstVersionSelected());
        EXPECT_EQ(reader->GetImage(false), reader->GetImage(false));
        EXPECT_NE(reader->GetImage(true), reader->GetImage(false));
        EXPECT_NE(reader->GetImage(true), reader->GetImage(true));
    }

    // Opened for writing, only the second version loaded: Save As to another file carries the
    // first over from the old file; keeping the first loads it rather than failing.
    {
        const DesignTemplatePtr writer = LoadDesignFile(1, path("v.sst"), true);
        EXPECT_EQ(writer->GetImage(true), writer->GetImage(true));
        EXPECT_NE(writer->GetImage(false), writer->GetImage(true));
        writer->SelectSecondVersion();
        writer->GetImage(true);
        ASSERT_TRUE(writer->SaveAsPath(path("copy.sst")));
        EXPECT_EQ(entries(path("copy.sst")), (QStringList{"Horizontal", "Vertical"}));
        const DesignTemplatePtr copy = LoadDesignFile(1, path("copy.sst"), true);
        copy->SelectSecondVersion();
        // The first version was never loaded here: keeping it loads it first.
        copy->KeepFirstVersion();
        EXPECT_FALSE(copy->HasVersions());
        EXPECT_EQ(copy->GetImage(true)->Count(), 1) << "the unloaded version was copied and kept";
        ASSERT_TRUE(copy->Save());
        EXPECT_EQ(entries(path("copy.sst")), QStringList{"Default"});
    }

    // Twins of an upright design: the new landscape one comes first, the upright stays selected.
    {
        const DesignTemplatePtr upright = CreateNewDesign(DesignKindGroup);
        upright->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 4, 6));
        const CompositePtr current = upright->GetImage(true);
        upright->CreateOrientationTwin();
        EXPECT_TRUE(upright->IsSecondVersionSelected());
        EXPECT_EQ(upright->GetSecondVersionImage(true), current);
        EXPECT_EQ(upright->GetFirstVersionImage(true)->size().width, 6.0);
    }
    design->Unsubscribe(&log);
}

TEST(DesignModel, UnfeaturedTextFromTheAttribute)
{
    AddDesignStrings();
    auto page = vekImage::Composite::create();
    const auto textOf = [](const vekImage::ImagePtr& object) {
        auto text = std::dynamic_pointer_cast<vekImage::ITextObject>(object);
        return text ? text->text() : QStringLiteral("<no text>");
    };
    const vekImage::ImagePtr fresh = LoadImageObjectFromVariant(*page);
    EXPECT_EQ(textOf(fresh), QStringLiteral("Unfeatured: [@name|, ]."));
    EXPECT_EQ(std::dynamic_pointer_cast<vekImage::ITextObject>(fresh)->textRuns().at(0).format.face, "Times New Roman");

    auto stored = std::make_shared<vekImage::TextObject>();
    stored->setText(QStringLiteral("Not pictured: [@name|, ]"));
    page->setAttribute("unfeatured-text", com::Variant::fromUnknown(stored));
    const vekImage::ImagePtr copy = LoadImageObjectFromVariant(*page);
    EXPECT_NE(copy, stored);
    EXPECT_EQ(textOf(copy), stored->text());

    // The object's saved bytes carried in a string.
    vekImage::ByteArrayStream bytes;
    vekImage::saveObject(bytes, stored.get());
    QByteArray raw = bytes.data();
    if (raw.size() % 2)
        raw.append('\0');
    page->setAttribute("unfeatured-text",
                       com::Variant(QString(reinterpret_cast<const QChar*>(raw.constData()), raw.size() / 2)));
    EXPECT_EQ(textOf(LoadImageObjectFromVariant(*page)), stored->text());

    for (const com::Variant& other : {com::Variant::fromInt(5), com::Variant::fromUnknown(vekImage::Composite::create()),
                                      com::Variant(QStringLiteral("not an object"))}) {
        page->setAttribute("unfeatured-text", other);
        try {
            LoadImageObjectFromVariant(*page);
            ADD_FAILURE() << "answered for type " << other.vt();
        } catch (const CMyException& error) {
            EXPECT_EQ(error.Error(), E_NOINTERFACE);
        }
    }
}

// Page templates are .des files: the Open dialog's first filter shows them, and Save as adds the
// family's extension to a name given without one.
TEST(DesignFileDialog, TemplatesFilterAndExtensionOnSave)
{
    ui::ScriptedPrompt prompt;
    AddDesignStrings();
    struct Case {
        int kind;
        bool save;
        QString typed;
        QString expected;
    };
    const Case cases[] = {
        {-1, false, QStringLiteral("/tmp/a.des"), QStringLiteral("/tmp/a.des")},
        {5, false, QStringLiteral("/tmp/b.des"), QStringLiteral("/tmp/b.des")},
        {5, true, QStringLiteral("/tmp/portrait"), QStringLiteral("/tmp/portrait.des")},
        {5, true, QStringLiteral("/tmp/portrait.v2.des"), QStringLiteral("/tmp/portrait.v2.des")},
        {DesignKindSubjectStrip, true, QStringLiteral("/tmp/strip"), QStringLiteral("/tmp/strip.sst")},
        {DesignKindFolderHeader, true, QStringLiteral("/tmp/head.fht"), QStringLiteral("/tmp/head.fht")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        prompt.queueFile(c.typed);
        QString path;
        ASSERT_TRUE(ChooseDesignFile(QStringLiteral("Title"), c.kind, c.save, &path));
        EXPECT_EQ(path, c.expected);
        const QStringList filters = prompt.fileDialogs().back().filter.split(QStringLiteral(";;"));
        if (c.kind == -1 || c.kind == 5) {
            EXPECT_TRUE(filters.first().contains(QStringLiteral("*.des"))) << filters.first().toStdString();
        }
    }
}

// Before any file was chosen the dialog starts in the options' design folder (not the working
// folder); then in the folder of the file chosen last.
TEST(DesignFileDialog, StartsInTheDesignFolderThenWhereTheLastFileWas)
{
    ui::ScriptedPrompt prompt;
    AddDesignStrings();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("designs")) && QDir().mkpath(dir.filePath("other")));
    SearchPaths& paths = GetSearchPaths();
    const SearchPaths saved = paths;
    paths.designFiles.clear();
    paths.designs.folders = {dir.filePath("missing"), dir.filePath("designs")};
    prompt.queueFile(dir.filePath("other/a.des"));
    QString path;
    ASSERT_TRUE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
    EXPECT_EQ(prompt.fileDialogs().back().folder, dir.filePath("designs"));
    prompt.queueFile(dir.filePath("other/b.des"));
    ASSERT_TRUE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
    EXPECT_EQ(prompt.fileDialogs().back().folder, dir.filePath("other"));
    paths = saved;
}

// With no folder of its own there (none set, each gone, a file where a folder should be), the dialog
// opens on the user's own folder, saying nothing: Qt's dialog given none, or one that is gone, opens
// where its last dialog was, which may lie on a share that does not answer.
TEST(DesignFileDialog, OpensOnTheUsersFolderWhenNoneOfItsOwnIsThere)
{
    ui::ScriptedPrompt prompt;
    AddDesignStrings();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("plain.des");
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    SearchPaths& paths = GetSearchPaths();
    const SearchPaths saved = paths;
    const auto restore = qScopeGuard([&] { paths = saved; });
    const QString users = QFileInfo(QDir::homePath()).isDir() ? QDir::homePath() : QDir::rootPath();
    struct Case {
        const char* name;
        QString last;       // the folder of the file chosen last
        QStringList designs; // the options' design folders
    };
    const Case cases[] = {
        {"none set", {}, {}},
        {"the design folder gone", {}, {dir.filePath("gone")}},
        {"the last folder gone too", dir.filePath("gone/last"), {dir.filePath("gone")}},
        {"a file where the folders should be", file, {file, QStringLiteral(" ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paths.designFiles = c.last;
        paths.designs.folders = c.designs;
        const std::size_t boxes = prompt.messages().size();
        QString path;
        EXPECT_FALSE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
        ASSERT_FALSE(prompt.fileDialogs().empty());
        EXPECT_EQ(prompt.fileDialogs().back().folder.toStdString(), users.toStdString());
        EXPECT_EQ(prompt.messages().size(), boxes) << prompt.messages().back().text.toStdString();
    }
}

TEST(DesignFileDialog, EachListOfFiltersOffersTheOneChosenLast)
{
    ui::ScriptedPrompt prompt;
    AddDesignStrings();
    QString path;
    // All templates, subject strips, folder headers, all files.
    prompt.queueFile(QStringLiteral("/tmp/x.fht"));
    prompt.queueFilterIndex(2);
    ASSERT_TRUE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
    ASSERT_NE(prompt.fileDialogs().back().chosenFilterIndex, nullptr);

    struct Case {
        int kind;
        bool answered; // the dialog ends with a file (else it is cancelled)
        int chosen;    // the filter it ends on, when answered
        int offered;   // the filter the dialog must offer
    };
    const Case cases[] = {
        {-1, true, 1, 2},  // the choice of the first dialog is offered
        {-1, false, 0, 1}, // and the next; a cancelled dialog remembers nothing
        {-1, true, 3, 1},
        {DesignKindSubjectStrip, true, 1, -1}, // another list keeps its own (whatever it was)
        {-1, true, 0, 3},
        {DesignKindSubjectStrip, true, 0, 1},
        {DesignKindFolderHeader, true, 1, -1},
        {DesignKindFolderHeader, true, 0, 1},
    };
    for (const Case& c : cases) {
        if (c.answered) {
            prompt.queueFile(QStringLiteral("/tmp/x.fht"));
            prompt.queueFilterIndex(c.chosen);
        }
        EXPECT_EQ(ChooseDesignFile(QStringLiteral("Open"), c.kind, false, &path), c.answered);
        const ui::FileDialogRequest& offered = prompt.fileDialogs().back();
        const int filters = int(offered.filter.split(QStringLiteral(";;")).size());
        EXPECT_TRUE(offered.filterIndex >= 0 && offered.filterIndex < filters) << c.kind;
        if (c.offered >= 0) {
            EXPECT_EQ(offered.filterIndex, c.offered)
                << "kind " << c.kind << ", dialog " << prompt.fileDialogs().size();
        }
    }
}

// A file that is no compound file at all is said to be no design file, whatever it holds.
TEST_F(DesignFile, AFileThatIsNoCompoundFileIsSaidToBeNoDesignFile)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArrayLiteral("Class 5A, spring term\n")},
        {"a JPEG", QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("Not a design.dsn");
        QFile::remove(file);
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.bytes);
        }
        for (const auto& step : {std::function<void()>([&] { ReadAnyDesignHeader(file); }),
                                 std::function<void()>([&] { ReadDesignHeaderFromFile(file); }),
                                 std::function<void()>([&] { CreateNewDesign(DesignKindSubjectStrip)->Open(1, file, false); }),
                                 std::function<void()>([&] { LoadAnyDesign(file); })}) {
            try {
                step();
                ADD_FAILURE() << "read";
            } catch (const CMyException& error) {
                const QString text = error.message();
                EXPECT_TRUE(text.contains(QDir::toNativeSeparators(file))) << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral("not a design file"))
                            || text.contains(QStringLiteral("neither a design template nor a compound layout")))
                    << text.toStdString();
                EXPECT_FALSE(text.contains(QStringLiteral("already exists"))) << text.toStdString();
            }
        }
    }
}

// Damaged cut marks leave the design to open without them: one box names the design and says
// the marks were left out, with no place in our sources.
TEST_F(DesignFile, DamagedCutMarksAreLeftOutAndTheBoxNamesTheDesign)
{
    const QString file = path("marks.sst");
    {
        const DesignTemplatePtr design = CreateNewDesign(DesignKindSubjectStrip);
        CCutMarks marks;
        marks.setMarks({CutMark{1.0, true, false}});
        design->SetCutMarks(marks);
        ASSERT_TRUE(design->SaveAsPath(file));
    }
    {
        storage::StoragePtr root;
        storage::StreamPtr stream;
        ASSERT_EQ(storage::openStorage(file, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
        ASSERT_EQ(root->openStream(QStringLiteral("@CutMarks"), storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        const char schema[2] = {char(0xff), char(0x7f)};
        ASSERT_EQ(stream->write(schema, 2, nullptr), S_OK);
        stream.reset();
        ASSERT_EQ(root->commit(), S_OK);
    }
    prompt.clearRecords();
    DesignPtr design;
    ASSERT_NO_THROW(design = LoadAnyDesign(file));
    ASSERT_TRUE(design);
    EXPECT_TRUE(design->GetCutMarks().IsEmpty());
    ASSERT_EQ(prompt.messages().size(), 1u);
    const QString text = prompt.messages().front().text;
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(file))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("cut marks"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("left out"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("cannot be read"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\w+\\.(cpp|h)\\(\\d+\\)")))) << text.toStdString();
}

// The design file dialog while the share of the design folder does not answer (its server asleep;
// here the tests' own FUSE share stopped with SIGSTOP): it opens at once on a folder that answers,
// and the user is told why: the folder has not answered yet, and does not answer once a look has
// waited on it for a while. The window's thread never waits on the share. Answering again, it opens
// on the design folder as before.
TEST(DesignFileDialog, OpensOnAFolderThatAnswersWhileTheDesignShareDoesNot)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ui::ScriptedPrompt prompt;
    AddDesignStrings();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString server = dir.filePath(QStringLiteral("server"));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/designs/chosen")));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    const QString designs = share + QStringLiteral("/designs");
    SearchPaths& paths = GetSearchPaths();
    const SearchPaths saved = paths;
    const auto restore = qScopeGuard([&] { paths = saved; });
    paths.designFiles.clear();
    paths.designs.folders = {designs};
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths({designs});
    QString path;
    // Answering, the dialog opens on the design folder and says nothing, once its look has had the
    // share's answer within a moment. A share just mounted on a busy machine may answer later: the
    // dialog then opens elsewhere, saying so, and is asked again until it opens there twice in a
    // row. The first may take the answer of a look begun for an earlier dialog, one that took longer
    // than a moment and leaves the folder known to answer slowly; the second's look is its own.
    const auto opensOnTheDesignFolder = [&](const QDeadlineTimer& until) {
        std::size_t boxes = 0;
        int inARow = 0;
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            boxes = prompt.messages().size();
            const std::size_t dialogs = prompt.fileDialogs().size();
            EXPECT_FALSE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
            [&] { ASSERT_EQ(prompt.fileDialogs().size(), dialogs + 1) << "the dialog opens"; }();
            if (prompt.fileDialogs().size() != dialogs + 1)
                return;
            const bool there = prompt.fileDialogs().back().folder == designs && prompt.messages().size() == boxes;
            inARow = there ? inARow + 1 : 0;
        } while (inARow < 2 && !until.hasExpired());
        EXPECT_EQ(prompt.fileDialogs().back().folder.toStdString(), designs.toStdString())
            << (prompt.messages().empty() ? std::string() : prompt.messages().back().text.toStdString());
        EXPECT_EQ(prompt.messages().size(), boxes)
            << "a dialog on the design folder says nothing: " << prompt.messages().back().text.toStdString();
    };
    opensOnTheDesignFolder(QDeadlineTimer(60000));

    // Stopped: the design folder first, then the last folder chosen on the share, each asked twice;
    // then once the collection's look has found the folder not answering.
    fuse.pause(90000);
    LoopTurns turns;
    const QString notYet = QStringLiteral("\"%1\" has not answered yet");
    const QString away = QStringLiteral("\"%1\" does not answer");
    const auto opensElsewhere = [&](const QString& notAnswering, const QString& says) -> QString {
        // Each a key of its own: the event loop turns between them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::size_t dialogs = prompt.fileDialogs().size();
        const std::size_t boxes = prompt.messages().size();
        EXPECT_FALSE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
        [&] { ASSERT_EQ(prompt.fileDialogs().size(), dialogs + 1) << "the dialog opens"; }();
        if (prompt.fileDialogs().size() != dialogs + 1)
            return {};
        const QString folder = prompt.fileDialogs().back().folder;
        EXPECT_FALSE(folder.startsWith(share)) << folder.toStdString();
        EXPECT_FALSE(folder.isEmpty());
        [&] { ASSERT_EQ(prompt.messages().size(), boxes + 1) << "the user is told why"; }();
        if (prompt.messages().size() != boxes + 1)
            return {};
        const QString said = prompt.messages().back().text;
        EXPECT_TRUE(said.contains(folder)) << said.toStdString();
        if (says.isEmpty())
            return said;
        EXPECT_TRUE(said.contains(says.arg(notAnswering))) << said.toStdString();
        return said;
    };
    // A look of its own, or one still under way from the last dialog: not answered yet.
    opensElsewhere(designs, notYet);
    opensElsewhere(designs, notYet);
    paths.designFiles = designs + QStringLiteral("/chosen");
    opensElsewhere(paths.designFiles, notYet);
    // Once the dialog's own look has waited on it for a while, it does not answer; until then it
    // has not answered yet.
    QDeadlineTimer looked(60000);
    QString said;
    do {
        said = opensElsewhere(paths.designFiles, {});
        EXPECT_TRUE(said.contains(notYet.arg(paths.designFiles)) || said.contains(away.arg(paths.designFiles)))
            << said.toStdString();
    } while (!said.contains(away.arg(paths.designFiles)) && !said.isEmpty() && !looked.hasExpired());
    EXPECT_TRUE(said.contains(away.arg(paths.designFiles))) << said.toStdString();
    paths.designFiles.clear();
    collection.LookAgainIfFoldersChanged();
    QDeadlineTimer deadline(60000);
    while (collection.FolderNotAnswering() != designs && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(collection.FolderNotAnswering(), designs);
    opensElsewhere(designs, away);
    fuse.resume();
    EXPECT_FALSE(fuse.resumedByWatch());
    EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the window's thread waited on the share: " << turns.said();
    std::printf("[ share    ] design file dialog: stopped %lld ms, the event loop's longest wait %lld ms\n",
                static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));

    // Answering again: the design folder, once the collection's look has found it so and the
    // dialog's looks have their answers.
    while ((collection.IsLookingAgain() || !collection.FolderNotAnswering().isEmpty()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    opensOnTheDesignFolder(deadline);
    collection.SetSearchPaths({});
}

// The design file dialog while the share of the design folder answers, but slowly (1.5 s a call):
// it opens on a folder that answers, the user told that the design folder has not answered yet,
// then, once a look has had its answer, that it answers slowly; never that it does not answer. At
// speed again it opens on the design folder, saying nothing.
TEST(DesignFileDialog, CallsASlowDesignShareSlowNeverOneThatDoesNotAnswer)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ui::ScriptedPrompt prompt;
    AddDesignStrings();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString server = dir.filePath(QStringLiteral("server"));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/designs")));
    ShareMount::Options options = ShareMount::designServer();
    options.slowWhile = dir.filePath(QStringLiteral("slow"));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, options, &why))
        GTEST_SKIP() << why.toStdString();
    const QString designs = share + QStringLiteral("/designs");
    SearchPaths& paths = GetSearchPaths();
    const SearchPaths saved = paths;
    const auto restore = qScopeGuard([&] { paths = saved; });
    paths.designFiles.clear();
    paths.designs.folders = {designs};

    LoopTurns turns;
    ASSERT_TRUE(fuse.setSlowness(1500));
    QString path;
    QStringList said;
    QDeadlineTimer deadline(120000);
    const QString slowly = QStringLiteral("\"%1\" answers slowly").arg(designs);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::size_t boxes = prompt.messages().size();
        EXPECT_FALSE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
        // A look that has its answer within the moment the dialog waits opens it on the design
        // folder, saying nothing.
        if (prompt.fileDialogs().back().folder == designs) {
            EXPECT_EQ(prompt.messages().size(), boxes);
            continue;
        }
        ASSERT_EQ(prompt.messages().size(), boxes + 1) << "the user is told why";
        EXPECT_FALSE(prompt.fileDialogs().back().folder.startsWith(share)) << prompt.fileDialogs().back().folder.toStdString();
        said << prompt.messages().back().text;
    } while ((said.isEmpty() || !said.back().contains(slowly)) && !deadline.hasExpired());
    ASSERT_FALSE(said.isEmpty());
    const qint64 longest = turns.longestMs();
    ASSERT_TRUE(fuse.setSlowness(0));
    EXPECT_TRUE(said.front().contains(QStringLiteral("\"%1\" has not answered yet").arg(designs))) << said.front().toStdString();
    EXPECT_TRUE(said.back().contains(slowly)) << said.join(QLatin1Char('\n')).toStdString();
    for (const QString& text : said)
        EXPECT_FALSE(text.contains(QStringLiteral("does not answer"))) << "said not to answer while it answered: " << text.toStdString();
    std::printf("[ share    ] design file dialog, 1.5 s a call: the event loop's longest wait %lld ms; said: %s\n",
                static_cast<long long>(longest), qPrintable(said.join(QStringLiteral(" | "))));

    // At speed again.
    do {
        const std::size_t boxes = prompt.messages().size();
        EXPECT_FALSE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
        if (prompt.fileDialogs().back().folder == designs) {
            EXPECT_EQ(prompt.messages().size(), boxes) << "a dialog on the design folder says nothing";
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (!deadline.hasExpired());
    EXPECT_EQ(prompt.fileDialogs().back().folder.toStdString(), designs.toStdString());
}

namespace {

// A strip whose description and page both say which version it is: the files of the two versions
// are of one size.
void saveVersion(const QString& file, char version)
{
    const DesignTemplatePtr design = CreateNewDesign(DesignKindSubjectStrip);
    ASSERT_TRUE(design);
    design->description = QStringLiteral("Version %1").arg(QLatin1Char(version));
    const double width = version == 'A' ? 2 : 3;
    design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, width, 5 - width));
    ASSERT_TRUE(design->SaveAsPath(file));
}

// The version a template is read as, as a print reads it (its header, its sections, its page, each
// from an open of its own): 'x' for parts of both.
char versionRead(const QString& file)
{
    const DesignTemplatePtr design = LoadDesignFileReadOnly(file);
    const char byHeader = ReadDesignHeaderFromFile(file).description.back().toLatin1();
    const char byDesign = design->description.back().toLatin1();
    const double width = design->GetImage(false)->size().width;
    const char byPage = width == 2 ? 'A' : width == 3 ? 'B' : '?';
    return byHeader == byDesign && byDesign == byPage ? byPage : 'x';
}

// What `cp` does to a file it copies onto: emptied, then written from its start, in place.
void writeOver(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// The times a file had put back, as a change made within the tick of the last one a station's
// client saw: the client takes the file for unchanged and keeps what its page cache holds.
void putTimesBack(const QString& path, const struct stat& before)
{
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// A template on a share whose client keeps its page cache from one open to the next (sshfs,
// bindfs with kernel_cache) replaced behind the share by another station at the same size, its
// times put back: by a copy onto it, by the designer's Save there, or by a copy met halfway through
// a read. The next read, as the next print makes it, gives the template as the file is now, never
// the page cache's copy of the last read or a mix of both. Mounted only in a mount namespace of the
// test's own.
TEST_F(DesignFile, ATemplateReplacedBehindACachingShareIsReadAsTheFileIsNow)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString served = path(QStringLiteral("served"));
    const QString seen = path(QStringLiteral("share"));
    ShareMount::Options options;
    options.keptCache = true;
    ShareMount share;
    QString why;
    if (!share.mount(served, seen, options, &why))
        GTEST_SKIP() << why.toStdString();
    const QString behind = served + QStringLiteral("/strip.des");
    const QString through = seen + QStringLiteral("/strip.des");
    saveVersion(path(QStringLiteral("b.des")), 'B');
    const QByteArray versionB = fileBytes(path(QStringLiteral("b.des")));

    enum class Writer { Nobody, CopyOnto, OthersSave, CopyOntoDuringARead };
    const struct {
        const char* name;
        Writer writer;
    } cases[] = {
        {"left alone", Writer::Nobody},
        {"the other version copied onto it", Writer::CopyOnto},
        {"saved as the other version by the designer at another station", Writer::OthersSave},
        {"the other version copied onto it while it is read", Writer::CopyOntoDuringARead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saveVersion(behind, 'A');
        ASSERT_EQ(QFileInfo(behind).size(), versionB.size()) << "the versions' files are of one size";
        // Read through the share: its pages are in the page cache.
        ASSERT_EQ(versionRead(through), 'A');
        ASSERT_EQ(fileBytes(through), fileBytes(behind));

        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(behind).constData(), &before), 0);
        int rewrites = 0;
        const auto rewrite = [&] {
            writeOver(behind, versionB);
            putTimesBack(behind, before);
            ++rewrites;
        };
        storage::FileCalls calls;
        int openedFd = -1;
        calls.opened = [&](const QString& opened, int fd) {
            if (opened == through)
                openedFd = fd;
        };
        calls.pread = [&](int fd, void* into, std::size_t count, off_t at) -> ssize_t {
            const ssize_t got = ::pread(fd, into, count, at);
            if (fd == openedFd && rewrites == 0)
                rewrite();
            return got;
        };
        if (c.writer == Writer::CopyOnto) {
            rewrite();
        } else if (c.writer == Writer::OthersSave) {
            const DesignTemplatePtr design = LoadDesignFile(1, behind, true);
            design->description = QStringLiteral("Version B");
            design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 3, 2));
            ASSERT_TRUE(design->Save());
            putTimesBack(behind, before);
            // Of one size still: a client that sees the size change forgets what its cache holds.
            ASSERT_EQ(QFileInfo(behind).size(), versionB.size());
        }
        char read = '?';
        QString refusal;
        const storage::FileCalls* const previous =
            c.writer == Writer::CopyOntoDuringARead ? storage::setFileCalls(&calls) : nullptr;
        try {
            read = versionRead(through);
        } catch (const CMyException& error) {
            refusal = error.message();
        }
        if (c.writer == Writer::CopyOntoDuringARead) {
            storage::setFileCalls(previous);
            ASSERT_EQ(rewrites, 1) << "the other version was copied onto it during the read";
        }
        if (c.writer == Writer::Nobody) {
            EXPECT_EQ(read, 'A') << refusal.toStdString();
            continue;
        }
        ASSERT_EQ(fileBytes(behind).size(), versionB.size());
        if (c.writer != Writer::OthersSave) {
            ASSERT_EQ(fileBytes(behind), versionB);
        }
        EXPECT_EQ(read, 'B') << (read == 'A' ? "the page cache's old version" : read == 'x' ? "of both versions" : "")
                             << refusal.toStdString();
    }
}

namespace {

// The names of a version's items, in order.
QString itemNames(const CompositePtr& version)
{
    QStringList names;
    for (int i = 0; i < version->Count(); ++i)
        names << version->GetItemName(com::Variant(i));
    return names.join(QLatin1Char(','));
}

} // namespace

// A template of two versions, a picture in each, on a share whose client keeps its page cache from
// one open to the next (bindfs, sshfs with kernel_cache), opened in the designer; another station
// then saves it at the same size with the other version's picture replaced, written over in place
// behind the share within the tick of the change the client saw. The designer's Save of its own version keeps the other station's picture, read
// as the file is now: never the page cache's old picture, never refused as damaged for a mix of
// both, whether or not the designer had read that version. Mounted in a namespace of its own.
TEST_F(DesignFile, ASaveOnACachingShareKeepsWhatAnotherStationSavedSince)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString served = path(QStringLiteral("served"));
    const QString seen = path(QStringLiteral("share"));
    ShareMount::Options options;
    options.keptCache = true;
    ShareMount share;
    QString why;
    if (!share.mount(served, seen, options, &why))
        GTEST_SKIP() << why.toStdString();
    const QString behind = served + QStringLiteral("/two.sst");
    const QString through = seen + QStringLiteral("/two.sst");
    const auto addPicture = [&](const CompositePtr& version, const QString& name, std::uint32_t seed) {
        version->Add(com::Variant(), name, vekImage::TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.5, 0.5, 0.0),
                     vekImage::ContentPlacement::fillsItem(), noisePicture(path(QStringLiteral("noise.png")), 300, seed));
    };
    // Station A's template, and station B's save of it: the second version's picture replaced.
    const QString original = path(QStringLiteral("a.sst"));
    {
        const DesignTemplatePtr design = CreateNewDesign(DesignKindGroup);
        design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 6, 4));
        design->CreateOrientationTwin();
        addPicture(design->GetFirstVersionImage(true), QStringLiteral("first A"), 1);
        addPicture(design->GetSecondVersionImage(true), QStringLiteral("second A"), 2);
        ASSERT_TRUE(design->SaveAsPath(original));
    }
    const QString byB = path(QStringLiteral("b.sst"));
    ASSERT_TRUE(QFile::copy(original, byB));
    {
        const DesignTemplatePtr design = LoadDesignFile(1, byB, true);
        const CompositePtr second = design->GetSecondVersionImage(true);
        second->RemoveAll();
        addPicture(second, QStringLiteral("second B"), 3);
        design->SetDirty(true);
        ASSERT_TRUE(design->Save());
    }
    const QByteArray savedByB = fileBytes(byB);
    ASSERT_EQ(savedByB.size(), QFileInfo(original).size()) << "B's save is of the template's size";

    const struct {
        const char* name;
        bool otherVersionRead;
    } cases[] = {
        {"the designer had read the other version", true},
        {"the designer had never read the other version", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(behind);
        ASSERT_TRUE(QFile::copy(original, behind));
        const DesignTemplatePtr designer = LoadDesignFile(1, through, true);
        ASSERT_EQ(itemNames(designer->GetFirstVersionImage(true)), QStringLiteral("first A"));
        if (c.otherVersionRead) {
            ASSERT_EQ(itemNames(designer->GetSecondVersionImage(false)), QStringLiteral("second A"));
        }
        // Read whole through the share (its pages all in the page cache), or only as the designer
        // read it.
        if (c.otherVersionRead) {
            ASSERT_EQ(fileBytes(through), fileBytes(behind));
        }

        // Within the tick of the change this station's client saw last: the client keeps its pages.
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(behind).constData(), &before), 0);
        writeOver(behind, savedByB);
        putTimesBack(behind, before);
        designer->GetFirstVersionImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 7, 4));
        designer->SetDirty(true);
        EXPECT_TRUE(designer->Save()) << (prompt.messages().empty() ? std::string() : prompt.messages().back().text.toStdString());
        prompt.clearRecords();

        const DesignTemplatePtr saved = LoadDesignFileReadOnly(behind);
        EXPECT_EQ(saved->GetFirstVersionImage(false)->size().width, 7.0) << "the designer's own change";
        EXPECT_EQ(itemNames(saved->GetSecondVersionImage(false)).toStdString(), "second B")
            << "the other station's picture, as the file held it when the designer saved";
    }
}

namespace {

QStringList g_logged;

void keepLogged(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_logged << message;
}

} // namespace

// A template this user may not read (another user's, mode 000) is said, wherever it is met (a
// scan's look at its header and its log, a print's read, the designer's open), to be one that
// cannot be read, with the system's reason: not to be neither a template nor a compound layout.
TEST_F(DesignFile, ATemplateThisUserMayNotReadIsSaidToBeUnreadableWithTheSystemsReason)
{
    RUN_IN_A_FRESH_PROCESS();
    const QString folder = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    savedDesign(QStringLiteral("locked/Locked.des"));
    const QString file = QFileInfo(path(QStringLiteral("locked/Locked.des"))).canonicalFilePath();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);
    // The other user may look into the folders, not into the file.
    for (const QString& open : {dir.path(), folder})
        ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);

    const otheruser::ChildRun run = otheruser::inChild(
        prompt,
        [&] {
            QStringList said;
            const std::function<void()> reads[] = {
                [&] { ReadAnyDesignHeader(file); },
                [&] { ReadDesignHeaderFromFile(file); },
                [&] { LoadAnyDesign(file); },
                [&] { CreateNewDesign(DesignKindSubjectStrip)->Open(1, file, false); },
            };
            for (const auto& read : reads) {
                try {
                    read();
                    said << QStringLiteral("read");
                } catch (const CMyException& error) {
                    said << error.message();
                }
            }
            const QtMessageHandler before = qInstallMessageHandler(keepLogged);
            {
                DesignCollection collection;
                collection.SetProgramFolder(dir.path());
                collection.SetSearchPaths({folder});
                collection.Rescan(true);
            }
            qInstallMessageHandler(before);
            said << g_logged.filter(QStringLiteral("Design file skipped"));
            ui::messageBox(said.join(QLatin1Char('\n')));
            return 0;
        },
        true);
    ASSERT_EQ(run.exit, 0);
    ASSERT_EQ(run.shown.size(), 1);
    const QString unreadable = QStringLiteral("The design file \"%1\" cannot be read: Permission denied (error 0x80080201)")
                                   .arg(QDir::toNativeSeparators(file));
    const QStringList expected{unreadable, unreadable, unreadable, unreadable,
                               QStringLiteral("Design file skipped: ") + unreadable};
    EXPECT_EQ(run.shown.front().toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

namespace {

// A template of a page with a picture of noise, large enough to be written in many pieces.
QByteArray templateWithNoise(const QString& file, const QString& description, std::uint32_t seed)
{
    const auto picture = noisePicture(file + QStringLiteral(".png"), 300, seed);
    const DesignTemplatePtr design = CreateNewDesign(DesignKindSubjectStrip);
    design->description = description;
    design->GetImage(true)->Add(com::Variant(), QStringLiteral("picture"),
                                vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1.5, 2, 3, 0),
                                vekImage::ContentPlacement::fillsItem(), picture);
    EXPECT_TRUE(design->SaveAsPath(file));
    return fileBytes(file);
}

} // namespace

// A template written over in place again and again while it is read (a copy onto it, a program
// re-exporting it: emptied, then written in pieces) is read as one whole version or refused in the
// words of a file another program writes over, never as a file that is no design or is damaged.
TEST_F(DesignFile, ATemplateWrittenOverWhileItIsReadIsReadWholeOrSaidToBeWrittenOver)
{
    const QByteArray versionA = templateWithNoise(path(QStringLiteral("a.des")), QStringLiteral("Version A"), 1);
    const QByteArray versionB = templateWithNoise(path(QStringLiteral("b.des")), QStringLiteral("Version B"), 2);
    const QString file = path(QStringLiteral("strip.des"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(versionA);
    }
    // Each as its reader makes it, down to the page.
    const struct {
        const char* name;
        std::function<QString()> read;
    } reads[] = {
        {"a print's read", [&] {
             const DesignPtr design = LoadAnyDesign(file);
             const auto read = std::dynamic_pointer_cast<CDesignTemplate>(design);
             return read && read->GetImage(false) ? read->description : QString();
         }},
        {"a scan's header", [&] { return ReadAnyDesignHeader(file).description; }},
        {"a read-only open", [&] {
             const DesignTemplatePtr design = LoadDesignFileReadOnly(file);
             return design && design->GetImage(false) ? design->description : QString();
         }},
    };
    const struct {
        const char* name;
        std::chrono::milliseconds pause;
    } writers[] = {
        {"written over again and again", std::chrono::milliseconds(0)},
        {"written over, a moment's pause between", std::chrono::milliseconds(1)},
        {"written over now and then", std::chrono::milliseconds(30)},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        std::map<std::string, int> refused;
        int whole = 0;
        FileRewriter rewriter({{QFile::encodeName(file), versionA, versionB}}, writer.pause);
        ASSERT_TRUE(rewriter.started());
        for (int round = 0; round < 40; ++round) {
            for (const auto& read : reads) {
                try {
                    const QString description = read.read();
                    EXPECT_TRUE(description == QStringLiteral("Version A") || description == QStringLiteral("Version B"))
                        << read.name << ": " << description.toStdString();
                    ++whole;
                } catch (const CMyException& error) {
                    ++refused[error.message().toStdString()];
                    // Each time it was read; or while it was read, where a page of a version read
                    // whole met the writer's gap.
                    EXPECT_TRUE(error.message().contains(QStringLiteral(": Another program wrote over it "))
                                && error.message().endsWith(QStringLiteral(" (error 0x80080201)")))
                        << read.name << ": " << error.message().toStdString();
                }
            }
        }
        EXPECT_TRUE(rewriter.running()) << "the writer stopped";
        if (writer.pause.count() > 0) {
            EXPECT_GT(whole, 0) << "no read found a whole version";
        }
        std::printf("[ rewrites ] %s: %d reads whole, %d refused\n", writer.name, whole, 120 - whole);
    }
}
