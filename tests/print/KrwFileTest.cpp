// Print-job files: written by our compound-file layer, read by olefile and gsf, the header and
// page records checked byte for byte by a small reader of their own.
#include "print/KrwFile.h"
#include "PrintTestSupport.h"
#include "ThreadCount.h"
#include "imaging/model/Composite.h"
#include "imaging/model/DesignImageList.h"
#include "imaging/model/Fill.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"

#include "foundation/CodePage.h"
#include "pages/PageDrawing.h"
#include "platform/com/Variant.h"
#include "platform/storage/ByteStores.h"
#include "print/OutputFiles.h"
#include "print/OutputFolderCalls.h"
#include <QPainter>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include "FreshProcess.h"

namespace {

// Reads a KRW file with olefile and prints what it finds, one fact a line.
const char* kKrwReader = R"PY(
import sys, struct, olefile
ole = olefile.OleFileIO(sys.argv[1])
print('sector', ole.sectorsize)
print('tree', sorted('/'.join(e) for e in ole.listdir(streams=True, storages=True)))
d = ole.openstream('@Header').read()
p = 0
def take(n):
    global p
    v = d[p:p + n]; p += n
    return v
def u16(): return struct.unpack('<H', take(2))[0]
def i32(): return struct.unpack('<i', take(4))[0]
def f64(): return struct.unpack('<d', take(8))[0]
def text():
    n = take(1)[0]
    if n == 255:
        n = u16()
        if n == 0xFFFF: n = struct.unpack('<I', take(4))[0]
    return take(n).decode('cp1252')
assert take(5) == b'@xox@'
print('creator', text())
schema = u16(); print('schema', hex(schema))
print('guid', take(16).hex())
print('stamp', struct.unpack('<I', take(4))[0])
print('user', text()); print('host', text())
print('created', f64())
print('app', text()); print('title', text())
print('check', u16())
if schema == 0x400:
    n = i32(); print('profiles', n)
    for i in range(n):
        lst = i32(); code = i32()
        extra = ''
        if code == -2:
            extra = take(i32()).hex()
        print('profile', lst, code, extra)
pages = i32(); print('pages', pages)
for i in range(pages):
    s = u16(); comp = i32(); t = text(); name = text(); copies = i32(); w = f64(); h = f64()
    cut = take(int(sys.argv[2])).hex(); align = i32(); res = i32(); vt = u16()
    print('page', hex(s), comp, t, name, copies, w, h, cut, align, res, vt)
print('rest', len(d) - p)
)PY";

QStringList Read(const QString& file, int cutMarksBytes)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(kKrwReader), file, QString::number(cutMarksBytes)});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

KrwJobHeader Header(std::optional<KrwProfile> individual = {}, std::optional<KrwProfile> group = {})
{
    KrwJobHeader h;
    h.jobId = QUuid(QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    h.jobStamp = 0x12345678;
    h.userName = QStringLiteral("jos\u00e9");
    h.computerName = QStringLiteral("lab-1");
    h.created = QDateTime(QDate(2026, 1, 5), QTime(12, 0));
    h.application = QStringLiteral("Brackmoor");
    h.jobTitle = QStringLiteral("Spring \u20ac \u4e2d");
    h.individualProfile = std::move(individual);
    h.groupProfile = std::move(group);
    return h;
}

TEST(KrwFile, CheckWordAndNames)
{
    // Words of the id in memory order: 0x2233 0x0011 0x4455 0x6677 0x9988 0xBBAA 0xDDCC 0xFFEE.
    const std::uint32_t sum = 0x2233 + 0x0011 + 0x4455 + 0x6677 + 0x9988 + 0xBBAA + 0xDDCC + 0xFFEE;
    EXPECT_EQ(KrwCheckWord(Header().jobId, 0x12345678), std::uint16_t((sum ^ 0x1234 ^ 0x12345678) & 0xFFFF));
    EXPECT_EQ(KrwFileName(QStringLiteral("a:b*c.job"), 7), QStringLiteral("@a_b_c_0007.krw"));
    EXPECT_EQ(KrwFileName(QStringLiteral("x/y"), 9999), QStringLiteral("@x_y_9999.krw"));
    EXPECT_EQ(ScriptPageImageBox(10, 8), QSize(467, 373));
    EXPECT_EQ(ScriptPageImageBox(0.1f, 0.1f).width() >= 1, true);
}

TEST(KrwFile, HeaderAndPagesReadBackByteForByte)
{
    struct Case {
        const char* name;
        std::optional<KrwProfile> individual, group;
        QStringList profileLines;
    };
    const Case cases[] = {
        {"none", {}, {}, {}},
        {"group only",
         {},
         KrwProfile{-2, QByteArray("\x01\x02\x03", 3)},
         {QStringLiteral("profiles 1"), QStringLiteral("profile 0 -2 010203")}},
        {"both",
         KrwProfile{5, {}},
         KrwProfile{-2, QByteArray("\xAB", 1)},
         {QStringLiteral("profiles 2"), QStringLiteral("profile -2 5 "), QStringLiteral("profile -1 -2 ab")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        KrwFileWriter writer;
        const KrwJobHeader header = Header(c.individual, c.group);
        ASSERT_EQ(writer.Create(dir.path(), header, [] { return 42; }), S_OK);
        EXPECT_EQ(QFileInfo(writer.Path()).fileName(), QStringLiteral("@Spring \u20ac \u4e2d_0042.krw"));
        KrwPageRecord page;
        page.title = QStringLiteral("Pack A");
        page.name = QStringLiteral("Page0");
        page.copies = 3;
        page.width = 4;
        page.height = 6;
        page.cutMarks = QByteArray("\x00\x01", 2);
        page.align = 5;
        ASSERT_EQ(writer.AppendPage(page), S_OK);
        page.composite = true;
        page.name = QStringLiteral("Page1");
        page.copies = 1;
        ASSERT_EQ(writer.AppendPage(page), S_OK);
        const QString path = writer.Path();
        ASSERT_EQ(writer.Close(true), S_OK);

        QStringList expected{QStringLiteral("sector 4096"),
                             QStringLiteral("tree ['@Bitmaps', '@Header', '@Images']"),
                             QStringLiteral("creator <print>"),
                             QStringLiteral("schema %1")
                                 .arg(c.profileLines.isEmpty() ? QStringLiteral("0x200") : QStringLiteral("0x400")),
                             QStringLiteral("guid 33221100554477668899aabbccddeeff"),
                             QStringLiteral("stamp %1").arg(0x12345678),
                             QStringLiteral("user jos\u00e9"),
                             QStringLiteral("host lab-1"),
                             QStringLiteral("created %1").arg(com::oleDateFromDateTime(header.created), 0, 'f', 1),
                             QStringLiteral("app Brackmoor"),
                             QStringLiteral("title Spring \u20ac ?"),
                             QStringLiteral("check %1").arg(KrwCheckWord(header.jobId, header.jobStamp))};
        expected += c.profileLines;
        expected += {QStringLiteral("pages 2"), QStringLiteral("page 0x200 0 Pack A Page0 3 4.0 6.0 0001 5 0 0"),
                     QStringLiteral("page 0x300 1 Pack A Page1 1 4.0 6.0 0001 5 0 0"), QStringLiteral("rest 0")};
        EXPECT_EQ(Read(path, 2), expected);

        QProcess gsf;
        gsf.start(QStringLiteral("gsf"), {QStringLiteral("list"), path});
        ASSERT_TRUE(gsf.waitForFinished(30000));
        const QString listing = QString::fromUtf8(gsf.readAllStandardOutput());
        for (const char* name : {"@Header", "@Images", "@Bitmaps"})
            EXPECT_TRUE(listing.contains(QLatin1String(name))) << listing.toStdString();
    }
}

TEST(KrwFile, FailedRunsLeaveNoFileAndNamesRunOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        KrwFileWriter writer;
        ASSERT_EQ(writer.Create(dir.path(), Header(), [] { return 1; }), S_OK);
        ASSERT_EQ(writer.AppendPage({}), S_OK);
        EXPECT_EQ(writer.Close(false), S_OK);
        EXPECT_FALSE(QFile::exists(writer.Path()));
    }
    {
        KrwFileWriter abandoned; // destroyed open: a run that never closed
        ASSERT_EQ(abandoned.Create(dir.path(), Header(), [] { return 1; }), S_OK);
    }
    // Nor anything of its own beside.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Two runs of the same job at once: the one that finishes second finds its name taken and
    // moves on to the next number.
    KrwFileWriter first, second;
    ASSERT_EQ(first.Create(dir.path(), Header(), [] { return 9999; }), S_OK);
    ASSERT_EQ(second.Create(dir.path(), Header(), [] { return 9999; }), S_OK);
    EXPECT_EQ(first.Close(true), S_OK);
    EXPECT_EQ(second.Close(true), S_OK);
    EXPECT_TRUE(first.Path().endsWith(QStringLiteral("_9999.krw")));
    EXPECT_TRUE(second.Path().endsWith(QStringLiteral("_0000.krw")));
    // A run that starts once a name is taken passes it over at once.
    KrwFileWriter third;
    ASSERT_EQ(third.Create(dir.path(), Header(), [] { return 9999; }), S_OK);
    EXPECT_TRUE(third.Path().endsWith(QStringLiteral("_0001.krw")));
    EXPECT_EQ(third.Close(true), S_OK);
    EXPECT_TRUE(QFile::exists(third.Path()));

    // Every name taken: the open fails after trying each once.
    QTemporaryDir full;
    KrwJobHeader h = Header();
    h.jobTitle = QStringLiteral("J");
    for (int i = 0; i < 10000; ++i) {
        QFile f(full.filePath(KrwFileName(h.jobTitle, i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    KrwFileWriter none;
    EXPECT_EQ(none.Create(full.path(), h), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(QDir(full.path()).entryList(QDir::Files).size(), 10000);

    // A folder that does not exist: nothing created.
    KrwFileWriter missing;
    EXPECT_TRUE(FAILED(missing.Create(dir.filePath(QStringLiteral("no/such")), Header())));
}

// A page made in code: a white composite with a red block and a blue block.
std::shared_ptr<vekImage::Composite> PageImage(double w, double h, std::uint32_t second)
{
    using namespace vekImage;
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, w, h, 0.0));
    auto red = std::make_shared<Fill>();
    red->setColors(0x000000FF, 0x000000FF);
    page->Add(com::Variant(), QStringLiteral("a"), TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 1.0, 0.0), {}, red);
    auto other = std::make_shared<Fill>();
    other->setColors(second, second);
    page->Add(com::Variant(), QStringLiteral("b"), TVekFrame(VekUnitRelative, 0.75, 0.75, 0.5, 0.5, 0.0), {}, other);
    return page;
}

QImage Draw(vekImage::IImage& image, double w, double h)
{
    using namespace vekImage;
    QImage pixels(int(w * 50), int(h * 50), QImage::Format_RGB32);
    pixels.fill(Qt::white);
    const TVekFrame frame(VekUnitInch, w / 2, h / 2, w, h, 0.0);
    TVekRect rect(0, 0, pixels.width(), pixels.height());
    TVekMapping mapping(rect);
    mapping.ToPixels(frame, rect);
    QPainter painter(&pixels);
    TVekRenderRecord record;
    record.frame = frame;
    DrawImage(image, painter, mapping, frame, record, 0);
    return pixels;
}

TEST(KrwFile, PagesReadBackThroughTheImageListDrawAsPrinted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KrwFileWriter writer;
    ASSERT_EQ(writer.Create(dir.path(), Header(), [] { return 3; }), S_OK);
    const std::pair<double, double> sizes[] = {{4, 6}, {5, 3}};
    std::vector<QImage> printed;
    for (int i = 0; i < 2; ++i) {
        auto image = PageImage(sizes[i].first, sizes[i].second, i == 0 ? 0x00FF0000 : 0x0000FF00);
        printed.push_back(Draw(*image, sizes[i].first, sizes[i].second));
        ASSERT_NE(printed.back().pixel(5, 5), qRgb(255, 255, 255)); // the page shows something
        KrwPageRecord record;
        record.name = QStringLiteral("Page%1").arg(i);
        record.width = sizes[i].first;
        record.height = sizes[i].second;
        auto preview = vekImage::Bitmap::create();
        const QSize previewSize = ScriptPageImageBox(record.width, record.height);
        preview->setPixels(printed.back().scaled(previewSize));
        QString error;
        ASSERT_EQ(writer.AddPage(record, *image, preview, &error), S_OK) << error.toStdString();
    }
    const QString path = writer.Path();
    ASSERT_EQ(writer.Close(true), S_OK);

    storage::StoragePtr root, images;
    ASSERT_EQ(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
    ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &images),
              S_OK);
    vekImage::DesignImageList list;
    list.attachStorage(images);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const vekImage::ImagePtr back = list.fetch(QStringLiteral("Page%1").arg(i));
        ASSERT_TRUE(back);
        EXPECT_EQ(Draw(*back, sizes[i].first, sizes[i].second), printed[size_t(i)]);
        const vekImage::BitmapPtr preview = list.fetchPreview(QStringLiteral("Page%1").arg(i));
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(preview->width(), preview->height()),
                  ScriptPageImageBox(float(sizes[i].first), float(sizes[i].second)));
    }
    EXPECT_EQ(Read(path, 0).filter(QStringLiteral("pages ")), QStringList{QStringLiteral("pages 2")});
}

} // namespace

namespace {

using printtest::FileSizeLimit;

// A close whose commit cannot reach the disk answers the failure and leaves no file: a file
// that reads as complete must be complete.
TEST(KrwFile, ACloseThatCannotCommitFailsAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KrwFileWriter writer;
    ASSERT_EQ(writer.Create(dir.path(), Header(), [] { return 5; }), S_OK);
    for (int i = 0; i < 3; ++i) {
        KrwPageRecord record;
        record.name = QStringLiteral("Page%1").arg(i);
        record.width = 4;
        record.height = 6;
        auto image = PageImage(4, 6, 0x0000FF00);
        ASSERT_EQ(writer.AddPage(record, *image, nullptr), S_OK);
    }
    const QString path = writer.Path();
    // The file under way, beside its name.
    const QStringList underWay =
        QDir(dir.path()).entryList({QStringLiteral("*.krw.partial")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(underWay.size(), 1);
    const qint64 size = QFileInfo(QDir(dir.path()).filePath(underWay[0])).size();
    HRESULT hr = S_OK;
    {
        FileSizeLimit limit(rlim_t(std::max<qint64>(size, 1)));
        ASSERT_TRUE(limit.set());
        hr = writer.Close(true);
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

constexpr int kRunPages = 3;

// How a run's file is written: by the calling thread, or as a run with its Printing dialog up
// writes it, on the run's folder thread.
enum class Writes { AtOnce, OnAFolderThread };

// A whole run of the job of Header(): its pages, then the file closed.
HRESULT WriteRun(const QString& folder, Writes writes = Writes::AtOnce)
{
    printtest::Progress progress;
    std::shared_ptr<OutputFolderThread> thread;
    if (writes == Writes::OnAFolderThread)
        thread = std::make_shared<OutputFolderThread>(&progress, folder);
    KrwFileWriter writer;
    HRESULT hr = writer.Create(folder, Header(), [] { return 42; }, thread);
    for (int i = 0; i < kRunPages && SUCCEEDED(hr); ++i) {
        KrwPageRecord record;
        record.name = QStringLiteral("Page%1").arg(i);
        record.width = 4;
        record.height = 6;
        hr = writer.AddPage(record, *PageImage(4, 6, 0x0000FF00), nullptr);
    }
    return SUCCEEDED(hr) ? writer.Close(true) : hr;
}

// Empty when the file is the whole run of WriteRun as its own reader reads it: its header
// counts every page, and each page reads back; else what is wrong with it.
std::string DamageOf(const QString& path)
{
    {
        storage::StoragePtr root;
        storage::StreamPtr header;
        constexpr std::uint32_t read = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
        if (FAILED(storage::openStorage(path, read, &root))
            || FAILED(root->openStream(QStringLiteral("@Header"), read, &header)))
            return "it does not open";
        qsizetype at = 0;
        EncodeKrwHeader(Header(), &at);
        std::uint32_t count = 0;
        std::uint32_t got = 0;
        if (FAILED(header->seek(at, storage::SeekOrigin::Set, nullptr)) || FAILED(header->read(&count, 4, &got))
            || got != 4 || count != std::uint32_t(kRunPages))
            return "its header counts " + std::to_string(count) + " pages";
    }
    KrwFileReader reader;
    if (reader.Open(path) != S_OK)
        return "its reader refuses it";
    for (int i = 0; i < kRunPages; ++i) {
        try {
            if (!reader.PageImage(QStringLiteral("Page%1").arg(i)))
                return "page " + std::to_string(i) + " is missing";
        } catch (const ComError& e) {
            return "page " + std::to_string(i) + ": " + e.errorMessage().toStdString();
        }
    }
    return {};
}

// A print-job run killed at any write of its file leaves no damaged file under a name that
// downstream software takes: only a hidden one of its own, which the next run clears. Written on
// a run's folder thread, as a run with its Printing dialog up writes it, too.
TEST(KrwFile, ARunKilledAtAnyWriteLeavesNoDamagedFileUnderItsName)
{
    RUN_IN_A_FRESH_PROCESS();
    for (const Writes how : {Writes::AtOnce, Writes::OnAFolderThread}) {
        SCOPED_TRACE(how == Writes::AtOnce ? "written at once" : "written on a run's folder thread");
        std::atomic<int> writes = 0;
        const int threadsBefore = threadcount::ofThisProcess();
        {
            QTemporaryDir counted;
            ASSERT_TRUE(counted.isValid());
            storage::detail::setFileWriteCheck([&writes](int, std::uint64_t, std::size_t) {
                ++writes;
                return HRESULT(S_OK);
            });
            const HRESULT hr = WriteRun(counted.path(), how);
            storage::detail::setFileWriteCheck(nullptr);
            ASSERT_EQ(hr, S_OK);
            ASSERT_GT(writes, 2);
        }
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::vector<int> killedAt{1, writes.load()};
        for (int i = 0; i < 10; ++i)
            killedAt.push_back(std::uniform_int_distribution<int>(1, writes)(random));

        // A fork while the counted run's folder thread still ends may copy a lock it holds (the
        // allocator's, the list of threads') into the child, which then waits on it for ever, its
        // own folder thread never started: forked only once that thread has gone from the process.
        // The run's count of its calls drops before the thread has let go of what it held.
        const QDeadlineTimer threadsEnded(60000);
        while (threadcount::ofThisProcess() > threadsBefore && !threadsEnded.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_LE(threadcount::ofThisProcess(), threadsBefore);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        int damaged = 0;
        for (const int at : killedAt) {
            SCOPED_TRACE(testing::Message() << "killed at write " << at << " of " << writes);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::atomic<int> write = 0;
                storage::detail::setFileWriteCheck([&write, at](int, std::uint64_t, std::size_t) {
                    if (++write == at)
                        ::kill(::getpid(), SIGKILL);
                    return HRESULT(S_OK);
                });
                ::_exit(WriteRun(dir.path(), how) == S_OK ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
                const std::string damage = DamageOf(QDir(dir.path()).filePath(name));
                EXPECT_EQ(damage, "") << name.toStdString();
                damaged += !damage.empty();
                // Gone, so that the next kill's file is judged alone.
                QFile::remove(QDir(dir.path()).filePath(name));
            }
        }
        std::printf("Print-job runs killed at a write: %d of %zu left a damaged file under its name\n", damaged,
                    killedAt.size());

        ASSERT_EQ(WriteRun(dir.path(), how), S_OK);
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(left.size(), 1) << left.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(DamageOf(QDir(dir.path()).filePath(left[0])), "");
    }
}

// Written on a run's folder thread, the file is the one written at once, to the byte but for the
// times its directory keeps (each entry's creation and change, at 0x64 to 0x74 of its 128 bytes);
// and a write that fails there, which the page that made it never hears of, fails the file's
// close, with nothing of the run left.
TEST(KrwFile, AFileWrittenOnARunsFolderThreadIsTheOneWrittenAtOnce)
{
    QTemporaryDir atOnce, onThread;
    ASSERT_TRUE(atOnce.isValid() && onThread.isValid());
    std::atomic<int> writes = 0;
    std::atomic<int> elsewhere = 0; // made on a thread other than the run's
    const std::thread::id run = std::this_thread::get_id();
    storage::detail::setFileWriteCheck([&writes, &elsewhere, run](int, std::uint64_t, std::size_t) {
        ++writes;
        elsewhere += std::this_thread::get_id() != run;
        return HRESULT(S_OK);
    });
    const auto checkBack = qScopeGuard([] { storage::detail::setFileWriteCheck(nullptr); });
    ASSERT_EQ(WriteRun(atOnce.path(), Writes::AtOnce), S_OK);
    const int writesAtOnce = writes.exchange(0);
    ASSERT_EQ(elsewhere, 0);
    ASSERT_EQ(WriteRun(onThread.path(), Writes::OnAFolderThread), S_OK);
    EXPECT_EQ(writes, writesAtOnce);
    EXPECT_EQ(elsewhere, writes);
    QByteArray files[2];
    for (int i = 0; i < 2; ++i) {
        const QDir folder((i == 0 ? atOnce : onThread).path());
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(names.size(), 1) << names.join(QLatin1Char(' ')).toStdString();
        QFile file(folder.filePath(names[0]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        files[i] = file.readAll();
    }
    ASSERT_EQ(files[0].size(), files[1].size());
    int differ = 0;
    for (qsizetype at = 0; at < files[0].size(); ++at)
        differ += files[0][at] != files[1][at] && !(at % 128 >= 0x64 && at % 128 < 0x74);
    EXPECT_EQ(differ, 0);

    for (const int failed : {1, writesAtOnce / 2, writesAtOnce}) {
        SCOPED_TRACE(testing::Message() << "write " << failed << " of " << writesAtOnce << " failed");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::atomic<int> write = 0;
        storage::detail::setFileWriteCheck([&write, failed](int, std::uint64_t, std::size_t) {
            return ++write == failed ? STG_E_WRITEFAULT : S_OK;
        });
        EXPECT_TRUE(FAILED(WriteRun(dir.path(), Writes::OnAFolderThread)));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString(), "");
    }
}

} // namespace

namespace {

// A small photo (a JPEG file of a gradient with a disc) for the pages of the layout fixtures.
QString WritePhoto(const QString& folder)
{
    QImage photo(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
    QPainter painter(&photo);
    painter.setBrush(Qt::yellow);
    painter.drawEllipse(QPoint(48, 32), 20, 20);
    painter.end();
    const QString path = QDir(folder).filePath(QStringLiteral("photo.jpg"));
    photo.save(path, "JPEG", 90);
    return path;
}

// Two 3 × 2 inch pages that show the photo under the key "photo1" (the first beside a fill,
// the second alone), as the print run writes them: the bitmap stored by key in "@Bitmaps" once
// (and told to the writer, as a page tells it), the page image and its preview in "@Images".
HRESULT WritePhotoPages(KrwFileWriter& writer, const vekImage::BitmapPtr& photo, std::vector<QImage>* drawn)
{
    using namespace vekImage;
    storage::StreamPtr stream;
    HRESULT hr = writer.Bitmaps()->createStream(QStringLiteral("photo1"),
                                                storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream);
    if (FAILED(hr) || FAILED(hr = photo->saveToStream(*stream)))
        return hr;
    writer.KeepBitmap(QStringLiteral("photo1"), photo);
    for (int i = 0; i < 2; ++i) {
        auto page = Composite::create();
        page->setSize(TVekSize(VekUnitInch, 3, 2, 0.0));
        if (i == 0) {
            auto fill = std::make_shared<Fill>();
            fill->setColors(0x00FF0000, 0x00FF0000);
            page->Add(com::Variant(), QStringLiteral("fill"), TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 1.0, 0.0), {},
                      fill);
        }
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(photo);
        graphic->setAttribute(QStringLiteral("id"), com::Variant(QStringLiteral("photo1")));
        page->Add(com::Variant(), QStringLiteral("photo"), TVekFrame(VekUnitRelative, 0.6, 0.5, 0.6, 0.8, 0.0), {},
                  graphic);
        if (drawn)
            drawn->push_back(Draw(*page, 3, 2));
        KrwPageRecord record;
        record.name = QStringLiteral("Page%1").arg(i);
        record.title = QStringLiteral("photo page %1").arg(i);
        record.width = 3;
        record.height = 2;
        const auto preview = RenderScriptPageImage(*page, ScriptPageImageBox(3, 2));
        if (FAILED(hr = writer.AddPage(record, *page, preview)))
            return hr;
    }
    return S_OK;
}

// What olefile finds in a file: each stream with its size.
std::map<QString, qint64> StreamSizes(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, olefile\n"
                            "o = olefile.OleFileIO(sys.argv[1])\n"
                            "for e in o.listdir(): print('/'.join(e), o.get_size('/'.join(e)))\n"),
             path});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::map<QString, qint64> sizes;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        sizes[line.section(QLatin1Char(' '), 0, 0)] = line.section(QLatin1Char(' '), 1).toLongLong();
    return sizes;
}

QByteArray StreamBytes(const QString& path, const QString& storageName, const QString& streamName)
{
    storage::StoragePtr root, inner;
    storage::StreamPtr stream;
    constexpr std::uint32_t read = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
    if (FAILED(storage::openStorage(path, read, &root)) || FAILED(root->openStorage(storageName, read, &inner))
        || FAILED(inner->openStream(streamName, read, &stream)))
        return {};
    QByteArray bytes(8 << 20, Qt::Uninitialized);
    std::uint32_t done = 0;
    stream->read(bytes.data(), std::uint32_t(bytes.size()), &done);
    bytes.truncate(done);
    return bytes;
}

// The layout that names pictures: each photo once in "@Bitmaps" with its own JPEG bytes, pages
// that name it, a compressed preview. Files of the layout before (a fixture written by the
// program then: every picture inside each page, a raw preview) and of this one read back through
// the reader to the same pages.
TEST(KrwFile, OldAndNewLayoutsReadBackToTheSamePages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = dir.filePath(QStringLiteral("old.krw"));
    {
        QProcess gunzip;
        gunzip.setStandardOutputFile(old);
        gunzip.start(QStringLiteral("gzip"),
                     {QStringLiteral("-dc"), QStringLiteral(BRACKMOOR_TEST_DATA "/print/old-layout.krw.gz")});
        ASSERT_TRUE(gunzip.waitForFinished(60000));
        ASSERT_EQ(gunzip.exitCode(), 0);
    }
    const QString photoPath = WritePhoto(dir.path());
    auto photo = vekImage::Bitmap::create();
    ASSERT_EQ(photo->loadFile(photoPath), S_OK);
    photo->setSaveFormat(1, 0);
    KrwFileWriter writer;
    ASSERT_EQ(writer.Create(dir.path(), Header(), [] { return 2; }), S_OK);
    std::vector<QImage> drawn;
    ASSERT_EQ(WritePhotoPages(writer, photo, &drawn), S_OK);
    const QString now = writer.Path();
    ASSERT_EQ(writer.Close(true), S_OK);

    const auto oldSizes = StreamSizes(old);
    const auto newSizes = StreamSizes(now);
    QFile jpeg(photoPath);
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(StreamBytes(now, QStringLiteral("@Bitmaps"), QStringLiteral("photo1")).contains(jpeg.readAll()))
        << "the photo keeps its JPEG bytes";
    for (const char* page : {"@Images/Page0", "@Images/Page1"}) {
        SCOPED_TRACE(page);
        // The page names the photo and its preview is compressed: a fraction of the page that
        // carried both.
        EXPECT_LT(newSizes.at(QString::fromLatin1(page)) * 8, oldSizes.at(QString::fromLatin1(page)));
    }
    EXPECT_LT(QFileInfo(now).size() * 4, QFileInfo(old).size());

    for (const QString& path : {old, now}) {
        SCOPED_TRACE(path.toStdString());
        KrwFileReader reader;
        ASSERT_EQ(reader.Open(path), S_OK);
        for (int i = 0; i < 2; ++i) {
            const QString name = QStringLiteral("Page%1").arg(i);
            const vekImage::ImagePtr page = reader.PageImage(name);
            ASSERT_TRUE(page);
            EXPECT_EQ(Draw(*page, 3, 2), drawn[std::size_t(i)]) << i;
            const vekImage::BitmapPtr preview = reader.Preview(name);
            ASSERT_TRUE(preview);
            EXPECT_EQ(QSize(preview->width(), preview->height()), ScriptPageImageBox(3, 2));
            EXPECT_NE(preview->pixel(preview->width() * 3 / 4, preview->height() / 2), qRgb(255, 255, 255));
        }
        EXPECT_THROW(reader.PageImage(QStringLiteral("Page2")), ComError);
    }
}

// A page names only the very bitmap stored under the key, with the pixels it had then: one
// changed since, or another under the same key (a draft after the full picture), goes inside the
// page as before, and reads back as it was printed.
TEST(KrwFile, APageCarriesABitmapThatIsNotTheOneStoredUnderItsKey)
{
    using namespace vekImage;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photoPath = WritePhoto(dir.path());
    struct Case {
        const char* name;
        std::function<BitmapPtr(const BitmapPtr&)> shown; // from the stored bitmap
    };
    const Case cases[] = {
        {"the stored one", [](const BitmapPtr& stored) { return stored; }},
        {"changed since",
         [](const BitmapPtr& stored) {
             QImage* pixels = stored->beginPaint();
             pixels->fill(qRgb(0, 0, 255));
             stored->endPaint();
             return stored;
         }},
        {"another under the key",
         [&](const BitmapPtr&) {
             BitmapPtr draft = Bitmap::create();
             draft->setDraftLimit(20 * 15 * 3);
             draft->loadFile(photoPath);
             return draft;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapPtr stored = Bitmap::create();
        ASSERT_EQ(stored->loadFile(photoPath), S_OK);
        KrwFileWriter writer;
        ASSERT_EQ(writer.Create(dir.path(), Header(), [] { return 4; }), S_OK);
        storage::StreamPtr stream;
        ASSERT_EQ(writer.Bitmaps()->createStream(QStringLiteral("photo1"),
                                                 storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream),
                  S_OK);
        ASSERT_EQ(stored->saveToStream(*stream), S_OK);
        stream.reset();
        writer.KeepBitmap(QStringLiteral("photo1"), stored);

        const BitmapPtr shown = c.shown(stored);
        auto page = Composite::create();
        page->setSize(TVekSize(VekUnitInch, 3, 2, 0.0));
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(shown);
        page->Add(com::Variant(), QStringLiteral("photo"), TVekFrame(VekUnitRelative, 0.5, 0.5, 1, 1, 0.0), {}, graphic);
        const QImage printed = Draw(*page, 3, 2);
        KrwPageRecord record;
        record.name = QStringLiteral("Page0");
        record.width = 3;
        record.height = 2;
        ASSERT_EQ(writer.AddPage(record, *page, RenderScriptPageImage(*page, ScriptPageImageBox(3, 2))), S_OK);
        const QString path = writer.Path();
        ASSERT_EQ(writer.Close(true), S_OK);

        KrwFileReader reader;
        ASSERT_EQ(reader.Open(path), S_OK);
        EXPECT_EQ(Draw(*reader.PageImage(QStringLiteral("Page0")), 3, 2), printed);
        QFile::remove(path);
    }
}

} // namespace
