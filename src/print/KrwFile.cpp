#include "print/KrwFile.h"

#include "foundation/CodePage.h"
#include "foundation/PathHelpers.h"
#include "imaging/model/DesignImageList.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/com/Variant.h"
#include "print/OutputFiles.h"
#include "print/OutputFolderCalls.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

constexpr int kKrwNames = 10000;
constexpr int kPreviewQuality = 60;
constexpr std::uint32_t kMode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
constexpr HRESULT kKrwCancelled = hresultFromWin32(1223); // ERROR_CANCELLED, nothing to tell

class Bytes {
public:
    QByteArray data;

    void raw(const char* text, int length) { data.append(text, length); }
    void u16(std::uint16_t v)
    {
        data.append(char(v & 0xFF));
        data.append(char(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.append(char((v >> (8 * i)) & 0xFF));
    }
    void f64(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i)
            data.append(char((bits >> (8 * i)) & 0xFF));
    }
    // The archive's narrow string: 8-bit characters of the code page ('?' where it has none).
    void text(const QString& s)
    {
        const QByteArray bytes = vek::encodeNarrowLossy(s);
        const auto n = std::uint32_t(bytes.size());
        if (n < 0xFF) {
            data.append(char(n));
        } else if (n < 0xFFFE) {
            data.append(char(0xFF));
            u16(std::uint16_t(n));
        } else {
            data.append(char(0xFF));
            u16(0xFFFF);
            u32(n);
        }
        data.append(bytes);
    }
    void guid(const QUuid& id)
    {
        u32(id.data1);
        u16(id.data2);
        u16(id.data3);
        data.append(reinterpret_cast<const char*>(id.data4), 8);
    }
    void profile(const KrwProfile& p)
    {
        u32(std::uint32_t(p.code));
        if (p.code == -2) {
            u32(std::uint32_t(p.bytes.size()));
            data.append(p.bytes);
        }
    }
};

// The storage layer's code for a system error met on a file or folder of the run's.
HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
        return E_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    default:
        return STG_E_CANTSAVE;
    }
}

HRESULT WriteAll(storage::Stream& stream, const QByteArray& bytes)
{
    std::uint32_t done = 0;
    const HRESULT hr = stream.write(bytes.constData(), std::uint32_t(bytes.size()), &done);
    if (FAILED(hr))
        return hr;
    return done == std::uint32_t(bytes.size()) ? S_OK : STG_E_MEDIUMFULL;
}

} // namespace

// What a page names instead of storing: the bitmaps pages stored in "@Bitmaps", each known by
// the object and by what its stored form holds, so that a bitmap changed since, or another
// bitmap under the same key (a draft after a full picture), is carried by the page as before.
class KrwFileWriter::KeptBitmaps : public vekImage::IBitmapNames {
public:
    void keep(const QString& stream, const vekImage::BitmapPtr& bitmap)
    {
        if (bitmap)
            m_kept[bitmap.get()] = Kept{bitmap, stream, stateOf(*bitmap)};
    }

    QString nameOf(const vekImage::IBitmap& bitmap) override
    {
        const auto it = m_kept.find(&bitmap);
        if (it == m_kept.end())
            return {};
        // The address alone could be a new bitmap where a freed one was.
        if (it->second.bitmap.lock().get() != &bitmap || !(it->second.state == stateOf(bitmap)))
            return {};
        return it->second.stream;
    }
    vekImage::BitmapPtr bitmapNamed(const QString&) override { return nullptr; }

private:
    struct State {
        qint64 pixels = 0;
        std::int32_t colour = -1;
        qint64 mask = 0;
        QByteArray icc;
        double dpiX = 0, dpiY = 0;
        bool operator==(const State&) const = default;
    };
    struct Kept {
        std::weak_ptr<vekImage::IBitmap> bitmap;
        QString stream;
        State state;
    };

    static State stateOf(const vekImage::IBitmap& bitmap)
    {
        const vekImage::TransparencyInfo transparency = bitmap.transparency();
        // Keyed without decoding: a photo that waits for its decoding is stored as its bytes.
        return State{bitmap.pixelsKey(), transparency.colour,
                     transparency.mask ? transparency.mask->pixelsKey() : 0, bitmap.iccProfile(),
                     bitmap.dotsPerInchX(), bitmap.dotsPerInchY()};
    }

    std::unordered_map<const vekImage::IBitmap*, Kept> m_kept;
};

// The pictures a page names, read from "@Bitmaps" once each.
class KrwFileReader::StoredBitmaps : public vekImage::IBitmapNames {
public:
    explicit StoredBitmaps(storage::StoragePtr bitmaps) : m_bitmaps(std::move(bitmaps)) {}

    QString nameOf(const vekImage::IBitmap&) override { return {}; }
    vekImage::BitmapPtr bitmapNamed(const QString& name) override
    {
        auto it = m_read.find(name.toUpper());
        if (it == m_read.end()) {
            storage::StreamPtr stream;
            if (!m_bitmaps
                || FAILED(m_bitmaps->openStream(name, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream)))
                return nullptr;
            auto bitmap = vekImage::Bitmap::create();
            if (FAILED(bitmap->loadFromStream(*stream)))
                return nullptr;
            it = m_read.emplace(name.toUpper(), bitmap).first;
        }
        // A bitmap of the page's own that shares the pixels read.
        auto copy = vekImage::Bitmap::create();
        copy->copyFrom(*it->second);
        return copy;
    }

private:
    storage::StoragePtr m_bitmaps;
    std::map<QString, vekImage::BitmapPtr> m_read;
};

KrwJobHeader KrwJobHeader::ForNow(const QString& application, const QString& jobTitle)
{
    KrwJobHeader h;
    h.jobId = QUuid::createUuid();
    h.jobStamp = std::uint32_t(QDateTime::currentSecsSinceEpoch());
    h.userName = QString::fromLocal8Bit(qgetenv("USER"));
    h.computerName = QSysInfo::machineHostName();
    h.created = QDateTime::currentDateTime();
    h.application = application;
    h.jobTitle = jobTitle;
    return h;
}

std::uint16_t KrwCheckWord(const QUuid& jobId, std::uint32_t stamp)
{
    Bytes id;
    id.guid(jobId);
    std::uint32_t sum = 0;
    for (int i = 0; i < 16; i += 2)
        sum += std::uint8_t(id.data[i]) | (std::uint32_t(std::uint8_t(id.data[i + 1])) << 8);
    return std::uint16_t((sum ^ (stamp >> 16) ^ stamp) & 0xFFFF);
}

QByteArray EncodeKrwHeader(const KrwJobHeader& header, qsizetype* pageCountAt)
{
    const bool profiles = header.individualProfile || header.groupProfile;
    Bytes b;
    b.raw("@xox@", 5);
    b.text(QStringLiteral("<print>"));
    b.u16(profiles ? 0x0400 : 0x0200);
    b.guid(header.jobId);
    b.u32(header.jobStamp);
    b.text(header.userName);
    b.text(header.computerName);
    b.f64(com::oleDateFromDateTime(header.created));
    b.text(header.application);
    b.text(header.jobTitle);
    b.u16(KrwCheckWord(header.jobId, header.jobStamp));
    if (header.individualProfile && header.groupProfile) {
        b.u32(2);
        b.u32(std::uint32_t(-2));
        b.profile(*header.individualProfile);
        b.u32(std::uint32_t(-1));
        b.profile(*header.groupProfile);
    } else if (profiles) {
        b.u32(1);
        b.u32(0);
        b.profile(header.individualProfile ? *header.individualProfile : *header.groupProfile);
    }
    if (pageCountAt)
        *pageCountAt = b.data.size();
    b.u32(0);
    return b.data;
}

QByteArray EncodeKrwPageRecord(const KrwPageRecord& page)
{
    Bytes b;
    b.u16(page.composite ? 0x0300 : 0x0200);
    b.u32(page.composite ? 1 : 0);
    b.text(page.title);
    b.text(page.name);
    b.u32(std::uint32_t(page.copies));
    b.f64(page.width);
    b.f64(page.height);
    b.data.append(page.cutMarks);
    b.u32(std::uint32_t(page.align));
    b.u32(0);
    b.u16(0); // the extra variant, always empty
    return b.data;
}

QString KrwFileName(const QString& jobTitle, int number)
{
    return QStringLiteral("@%1_%2.krw").arg(OutputTitleOfJob(jobTitle)).arg(number, 4, 10, QLatin1Char('0'));
}

// The file's calls go to the run's folder thread, whose waits the Printing dialog shows; once the
// writer has failed, the calls not yet made are of no use to anyone.
class KrwFileWriter::FolderCalls : public storage::FileCallQueue {
public:
    explicit FolderCalls(std::shared_ptr<OutputFolderThread> thread) : m_thread(std::move(thread)) {}

    bool here() const override { return m_thread->callsHere(); }
    bool queue(std::function<void()> work, std::size_t bytes) override
    {
        return !m_givenUp && m_thread->queue(std::move(work), qint64(bytes));
    }
    bool call(std::function<void()> work) override
    {
        return !m_givenUp && m_thread->call(std::move(work)) == FolderAnswer::Answered;
    }
    void queueKept(std::function<void()> work) override { m_thread->queueKept(std::move(work)); }
    void failed(HRESULT hr) override
    {
        HRESULT none = S_OK;
        m_failure.compare_exchange_strong(none, hr);
    }
    void giveUp() { m_givenUp = true; }
    HRESULT failure() const { return m_failure.load(); }

private:
    std::shared_ptr<OutputFolderThread> m_thread;
    std::atomic<bool> m_givenUp{false};
    std::atomic<HRESULT> m_failure{S_OK};
};

namespace {

// What a run put in the folder of its own, the mark last, so that no clearing run finds the file
// unmarked meanwhile.
void removePartial(QString& partial, std::unique_ptr<RunMark>& mark)
{
    if (!partial.isEmpty())
        ::unlink(QFile::encodeName(partial).constData());
    partial.clear();
    mark.reset();
}

} // namespace

HRESULT KrwFileWriter::Naming::place()
{
    // Another run (another station on a shared folder) may have finished a file under this name
    // since the run chose it: the run then takes the next free number, as it would have at its
    // start, and never writes over that file.
    for (int step = taken; step < taken + kKrwNames; ++step) {
        const QString tried = AppendBackslash(folder) + KrwFileName(title, (firstNumber + step) % kKrwNames);
        const int error = PlaceWithoutOverwriting(partial, tried);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return FromErrno(error);
        partial.clear();
        taken = step;
        path = tried;
        return S_OK;
    }
    return STG_E_FILEALREADYEXISTS;
}

// What Create makes in the folder, on the folder thread: it owns all it touches, so that a Create
// given up on undoes it there once the share answers.
struct KrwFileWriter::Opening {
    KrwJobHeader header;
    std::shared_ptr<storage::FileCallQueue> calls;
    Naming naming;
    HRESULT result = S_OK;
    storage::StoragePtr root;
    storage::StreamPtr headerStream;
    storage::StoragePtr images;
    storage::StoragePtr bitmaps;
    std::shared_ptr<vekImage::DesignImageList> imageList;
    std::uint64_t pageCountAt = 0;

    void make();
    void undo()
    {
        imageList.reset();
        bitmaps.reset();
        images.reset();
        headerStream.reset();
        root.reset();
        removePartial(naming.partial, naming.mark);
    }

private:
    void fail(HRESULT hr)
    {
        undo();
        result = hr;
    }
};

void KrwFileWriter::Opening::make()
{
    const QString& folder = naming.folder;
    const QString where = folder.isEmpty() ? QStringLiteral(".") : folder;
    RunMark::clearDeadRuns(where, QLatin1String(kOutputRunPrefix), OutputRunLeftovers());
    // Each name is tried as a new file, so that a name the file system refuses is known now
    // rather than once the run is done; it is then left free until the file is whole.
    HRESULT hr = STG_E_FILEALREADYEXISTS;
    for (int i = 0; i < kKrwNames && hr == STG_E_FILEALREADYEXISTS; ++i) {
        const QString path = AppendBackslash(folder) + KrwFileName(header.jobTitle, (naming.firstNumber + i) % kKrwNames);
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.constData());
            naming.path = path;
            naming.taken = i;
            hr = S_OK;
        } else {
            hr = FromErrno(errno);
        }
    }
    if (FAILED(hr))
        return fail(hr);
    // Written under a name of the run's own and named once whole: a run killed half way leaves
    // no damaged file under a name downstream software takes, only what a later run clears. The
    // file is no one else's while it is made, so it needs no locks, which some shares have none
    // of.
    QString why;
    naming.mark = RunMark::make(where, QLatin1String(kOutputRunPrefix), &why);
    if (!naming.mark)
        return fail(FromErrno(errno));
    naming.partial = naming.mark->pathOf(QStringLiteral(".krw.partial"));
    hr = storage::createPrivateDocfile(naming.partial, kMode, 4096, calls, &root);
    // The name is the run's own: whatever a failed try left there is its too.
    if (FAILED(hr))
        return fail(hr);

    if (FAILED(hr = root->createStream(QStringLiteral("@Header"), kMode, &headerStream)))
        return fail(hr);
    if (FAILED(hr = root->createStorage(QStringLiteral("@Images"), kMode, &images)))
        return fail(hr);
    if (FAILED(hr = root->createStorage(QStringLiteral("@Bitmaps"), kMode, &bitmaps)))
        return fail(hr);
    qsizetype at = 0;
    if (FAILED(hr = WriteAll(*headerStream, EncodeKrwHeader(header, &at))))
        return fail(hr);
    pageCountAt = std::uint64_t(at);
    try {
        imageList = std::make_shared<vekImage::DesignImageList>();
        imageList->attachStorage(images);
        // A page's objects are mostly the names, fonts and texts of its holes and captions,
        // each written out in full: deflated, they are a fraction of the page's bytes.
        imageList->setCompressed(true);
    } catch (const ComError& e) {
        return fail(e.error());
    }
}

KrwFileWriter::KrwFileWriter() = default;

KrwFileWriter::~KrwFileWriter()
{
    if (m_root)
        Close(false);
}

void KrwFileWriter::Release()
{
    m_kept.reset();
    m_imageList.reset();
    m_bitmaps.reset();
    m_images.reset();
    m_header.reset();
    m_root.reset();
}

HRESULT KrwFileWriter::Fail(HRESULT hr)
{
    // The file goes: what it would still have written is of no use.
    if (m_calls)
        m_calls->giveUp();
    Release();
    // Only the file under way is the run's: under its final name stands another run's, if any.
    // Removed on the folder thread after the file's calls, which a share that stopped holds.
    if (!m_naming.partial.isEmpty() || m_naming.mark) {
        auto left = std::make_shared<Naming>();
        left->partial = std::exchange(m_naming.partial, QString());
        left->mark = std::move(m_naming.mark);
        const auto remove = [left] { removePartial(left->partial, left->mark); };
        if (m_thread)
            m_thread->clear(remove);
        else
            remove();
    }
    m_calls.reset();
    m_thread.reset();
    return hr;
}

HRESULT KrwFileWriter::Create(const QString& folder, const KrwJobHeader& header, NumberSource random,
                              std::shared_ptr<OutputFolderThread> thread)
{
    if (m_root)
        return E_UNEXPECTED;
    // Without a thread of the run's, every call is made here at once.
    m_thread = thread ? std::move(thread) : std::make_shared<OutputFolderThread>(nullptr, folder);
    m_calls = m_thread->callsHere() ? nullptr : std::make_shared<FolderCalls>(m_thread);
    auto opening = std::make_shared<Opening>();
    opening->header = header;
    opening->calls = m_calls;
    opening->naming.folder = folder;
    opening->naming.title = header.jobTitle;
    opening->naming.firstNumber =
        ((random ? random() : int(QRandomGenerator::global()->bounded(kKrwNames))) % kKrwNames + kKrwNames) % kKrwNames;
    m_naming.folder = folder;
    m_naming.title = header.jobTitle;
    m_naming.firstNumber = opening->naming.firstNumber;
    if (m_thread->call([opening] { opening->make(); }, [opening] { opening->undo(); }) == FolderAnswer::Aborted)
        return Fail(kKrwCancelled);
    if (!opening->naming.path.isEmpty())
        m_naming.path = m_path = opening->naming.path;
    m_naming.taken = opening->naming.taken;
    if (FAILED(opening->result))
        return Fail(opening->result);
    m_naming.partial = std::move(opening->naming.partial);
    m_naming.mark = std::move(opening->naming.mark);
    m_root = std::move(opening->root);
    m_header = std::move(opening->headerStream);
    m_images = std::move(opening->images);
    m_bitmaps = std::move(opening->bitmaps);
    m_imageList = std::move(opening->imageList);
    m_pageCountAt = opening->pageCountAt;
    m_pages = 0;
    m_kept = std::make_unique<KeptBitmaps>();
    return S_OK;
}

HRESULT KrwFileWriter::AppendPage(const KrwPageRecord& page)
{
    if (!m_header)
        return E_UNEXPECTED;
    const HRESULT hr = WriteAll(*m_header, EncodeKrwPageRecord(page));
    if (FAILED(hr))
        return hr;
    ++m_pages;
    return S_OK;
}

HRESULT KrwFileWriter::AddPage(const KrwPageRecord& page, const vekImage::IImage& image,
                               const std::shared_ptr<vekImage::IBitmap>& preview, QString* error)
{
    if (!m_imageList || !m_header)
        return E_UNEXPECTED;
    // The image goes first: a page whose image cannot be stored leaves no record behind that
    // would name a missing entry.
    // The preview is a small picture of the page to look at, not to print: a JPEG of the quality
    // that thumbnails get keeps it near a thirtieth of its pixels, and takes a millisecond. It is
    // most of a page's bytes once the page names its pictures.
    if (preview)
        preview->setSaveFormat(2, kPreviewQuality);
    try {
        const vekImage::BitmapNamesScope names(*m_kept);
        m_imageList->add(com::Variant(page.name), image, preview);
    } catch (const ComError& e) {
        if (error)
            *error = e.errorMessage();
        return FAILED(e.error()) ? e.error() : E_FAIL;
    }
    const HRESULT hr = AppendPage(page);
    if (FAILED(hr)) {
        try {
            m_imageList->remove(page.name);
        } catch (const ComError&) {
        }
    }
    return hr;
}

HRESULT KrwFileWriter::Failure() const
{
    return m_calls ? m_calls->failure() : S_OK;
}

void KrwFileWriter::KeepBitmap(const QString& stream, const vekImage::BitmapPtr& bitmap)
{
    if (m_kept)
        m_kept->keep(stream, bitmap);
}

HRESULT KrwFileWriter::Close(bool ok)
{
    if (!m_root)
        return ok ? E_UNEXPECTED : S_OK;
    if (!ok)
        return Fail(S_OK);
    // On a share the commit's writes go to the folder thread, and its syncs wait for them there.
    HRESULT hr = m_header->seek(std::int64_t(m_pageCountAt), storage::SeekOrigin::Set, nullptr);
    if (SUCCEEDED(hr)) {
        Bytes count;
        count.u32(std::uint32_t(m_pages));
        hr = WriteAll(*m_header, count.data);
    }
    if (SUCCEEDED(hr))
        hr = m_header->commit();
    if (hr == E_NOTIMPL)
        hr = S_OK;
    if (SUCCEEDED(hr))
        hr = m_root->commit();
    if (FAILED(hr))
        return Fail(hr);
    // Closed before it is named: a share may refuse to rename a file someone has open. Its close
    // is made on the folder thread, before the naming.
    Release();
    auto naming = std::make_shared<Naming>(std::move(m_naming));
    auto placed = std::make_shared<HRESULT>(E_FAIL);
    const FolderAnswer answer = m_thread->call(
        [naming, placed] {
            *placed = naming->place();
            if (FAILED(*placed))
                removePartial(naming->partial, naming->mark);
            naming->mark.reset();
        },
        [naming, placed] {
            // Given up on: the run ends with nothing of it left.
            if (SUCCEEDED(*placed))
                ::unlink(QFile::encodeName(naming->path).constData());
        });
    if (answer == FolderAnswer::Aborted) {
        // Aborted before the call was handed over: nothing else removes the file.
        m_thread->clear([naming] { removePartial(naming->partial, naming->mark); });
    }
    m_naming = Naming();
    m_calls.reset();
    m_thread.reset();
    if (answer == FolderAnswer::Aborted)
        return kKrwCancelled;
    if (FAILED(*placed))
        return *placed;
    m_path = naming->path;
    return S_OK;
}

KrwFileReader::KrwFileReader() = default;
KrwFileReader::~KrwFileReader() = default;

HRESULT KrwFileReader::Open(const QString& path)
{
    constexpr std::uint32_t read = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
    storage::StoragePtr root, images, bitmaps;
    HRESULT hr = storage::openStorage(path, read, &root);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = root->openStorage(QStringLiteral("@Images"), read, &images)))
        return hr;
    // A file of header pages alone may have stored no bitmap, but its storage is always there.
    if (FAILED(hr = root->openStorage(QStringLiteral("@Bitmaps"), read, &bitmaps)))
        return hr;
    auto list = std::make_shared<vekImage::DesignImageList>();
    try {
        list->attachStorage(images);
    } catch (const ComError& e) {
        return e.error();
    }
    m_root = std::move(root);
    m_imageList = std::move(list);
    m_bitmaps = std::make_unique<StoredBitmaps>(std::move(bitmaps));
    return S_OK;
}

std::shared_ptr<vekImage::IImage> KrwFileReader::PageImage(const QString& name)
{
    if (!m_imageList)
        throw ComError(E_UNEXPECTED, QStringLiteral("No print-job file is open."));
    const vekImage::BitmapNamesScope names(*m_bitmaps);
    return m_imageList->fetch(name);
}

std::shared_ptr<vekImage::IBitmap> KrwFileReader::Preview(const QString& name)
{
    if (!m_imageList)
        throw ComError(E_UNEXPECTED, QStringLiteral("No print-job file is open."));
    const vekImage::BitmapNamesScope names(*m_bitmaps);
    return m_imageList->fetchPreview(name);
}
