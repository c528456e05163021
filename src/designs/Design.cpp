#include "designs/Design.h"

#include "designs/DesignCollection.h"
#include "designs/DesignSizes.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/SearchPaths.h"
#include "foundation/ThreadProgress.h"
#include "imaging/model/DesignImageList.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/text/Text.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/RegularFile.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace storage;

const QString kHeaderStream = QStringLiteral("@Header");
const QString kAttributesStream = QStringLiteral("@Attributes");
const QString kImagesStorage = QStringLiteral("@Images");
const QString kDefaultEntry = QStringLiteral("Default");
constexpr char kSignature[5] = {'@', 'x', 'o', 't', '@'};

constexpr std::uint32_t kOpenForWriting = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t kOpenForReading = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr std::uint32_t kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::atomic<long> g_headerReads{0};

// The mode of a save written into the template's own file: one transaction, which the file
// takes whole at its commit or not at all.
constexpr std::uint32_t kSaveInPlace = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;

DesignSaveFault& saveFault()
{
    static DesignSaveFault fault;
    return fault;
}

// Runs a step of a save unless a test makes it fail.
template <class Step>
HRESULT runStep(DesignSaveStep step, Step&& run)
{
    if (saveFault()) {
        const HRESULT hr = saveFault()(step);
        if (FAILED(hr))
            return hr;
    }
    return run();
}

void check(HRESULT hr)
{
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
}

// The outcome of opening a part the file must hold. A part the file lacks is damage, whatever
// the storage calls it: "the file could not be found" about a file that is there misleads.
void checkPart(HRESULT hr, const QString& part)
{
    if (SUCCEEDED(hr))
        return;
    if (hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND)
        throw CMyException(E_FILE_INVALID, QStringLiteral("Its \"%1\" section is missing").arg(part));
    QString text = hresultText(hr).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    throw CMyException(hr, QStringLiteral("Its \"%1\" section cannot be opened: %2").arg(part, text));
}

[[noreturn]] void damaged(const QString& cause)
{
    throw CMyException(E_FILE_INVALID, cause);
}

QString codeText(HRESULT hr)
{
    return QStringLiteral("error 0x") + QString::number(std::uint32_t(hr), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A cause as a sentence gives it: the place in our sources a failure was raised at says nothing
// to the user of the file, nor does a final point before the sentence goes on.
// Words that can follow a name, as a sentence of their own.
QString sentence(QString words)
{
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words;
}

QString causeWords(const QString& cause)
{
    QString text = cause.simplified();
    static const QRegularExpression sourcePlace(QStringLiteral("\\s*\\b\\w+\\.(cpp|h)\\(\\d+\\)$"));
    text.remove(sourcePlace);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Why a save failed, in words: what the storage says of its failure, the failures a save meets
// most told as the user sees them.
QString saveCause(HRESULT hr)
{
    if (hr == STG_E_LOCKVIOLATION || hr == STG_E_SHAREVIOLATION)
        return QStringLiteral("Another window or program is using it (a lock violation has occurred)");
    if (hr == STG_E_ACCESSDENIED || hr == E_ACCESSDENIED)
        return QStringLiteral("The file cannot be written to");
    if (hr == STG_E_MEDIUMFULL)
        return QStringLiteral("The disk is full");
    QString text = hresultText(hr).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? hresultName(hr) : text;
}

// A save's failure as every caller shows it: 'The design file "<file>" cannot be saved: <cause>
// (error 0x<code>)'.
CMyException saveError(const QString& path, HRESULT hr, const QString& cause = {})
{
    if (!FAILED(hr))
        hr = E_FAIL;
    QString text = causeWords(cause);
    if (text.isEmpty())
        text = saveCause(hr);
    return CMyException(hr, QStringLiteral("The design file \"%1\" cannot be saved: %2 (%3)")
                                .arg(nativePath(path), text, codeText(hr)));
}

// A save's two last steps into its storage: the design written, then committed; a failure of
// either throws the save's error. A write that answers S_FALSE is to be made again: nothing is
// committed, and false answered.
template <class Write>
bool writeAndCommit(storage::Storage& root, const QString& path, Write&& write)
{
    const HRESULT written = runStep(DesignSaveStep::Write, std::forward<Write>(write));
    if (FAILED(written))
        throw saveError(path, written);
    if (written == S_FALSE)
        return false;
    const HRESULT committed = runStep(DesignSaveStep::Commit, [&] { return root.commit(); });
    if (FAILED(committed))
        throw saveError(path, committed);
    return true;
}

// Empties a storage a save writes into: what an earlier attempt wrote there goes.
HRESULT removeEveryElement(storage::Storage& root)
{
    std::vector<StatInfo> elements;
    HRESULT hr = root.enumElements(&elements);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < elements.size(); ++i)
        hr = root.destroyElement(elements[i].name);
    return hr;
}

// The folder of a file that no new file can be made in, in words. A file made beside a
// read-only template takes its permissions and refuses to be written: the file is the cause
// then, not the folder.
QString folderCause(const QString& file, HRESULT hr)
{
    if (hr != STG_E_ACCESSDENIED)
        return saveCause(hr);
    const QFileInfo target(file);
    if (target.exists() && !target.isWritable() && QFileInfo(target.absolutePath()).isWritable())
        return QStringLiteral("The file is read-only");
    return QStringLiteral("The folder \"%1\" cannot be written to").arg(nativePath(target.absolutePath()));
}

StreamPtr openOrCreateStream(Storage& root, const QString& name)
{
    StreamPtr stream;
    HRESULT hr = root.openStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream);
    if (hr == STG_E_FILENOTFOUND)
        hr = root.createStream(name, kCreate, &stream);
    check(hr);
    return stream;
}


std::shared_ptr<vekImage::DesignImageList> openImagesList(Storage& root, bool create)
{
    StatInfo info;
    if (FAILED(root.stat(&info, STATFLAG_NONAME)))
        THROW_MY_EXCEPTION(E_FAIL);
    const std::uint32_t mode = stgmCanWrite(info.mode) ? (STGM_READWRITE | STGM_SHARE_EXCLUSIVE) : STGM_SHARE_EXCLUSIVE;
    StoragePtr images;
    HRESULT hr = root.openStorage(kImagesStorage, mode, &images);
    if (hr == STG_E_FILENOTFOUND && create)
        hr = root.createStorage(kImagesStorage, kCreate, &images);
    checkPart(hr, kImagesStorage);
    auto list = std::make_shared<vekImage::DesignImageList>();
    list->attachStorage(images);
    return list;
}

void putEntry(vekImage::IDesignImageList& list, const QString& name, const vekImage::IImage& object)
{
    if (list.exists(name) == S_OK)
        list.remove(name);
    list.add(com::Variant(name), object);
}

void removeEntry(vekImage::IDesignImageList& list, const QString& name)
{
    if (list.exists(name) == S_OK)
        list.remove(name);
}

CompositePtr asComposite(const vekImage::ImagePtr& object)
{
    auto composite = std::dynamic_pointer_cast<vekImage::IComposite>(object);
    if (!composite)
        THROW_MY_EXCEPTION(E_FILE_INVALID);
    return composite;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Load errors

CMyException DesignFileError(const QString& path, HRESULT code, const QString& cause)
{
    QString text = causeWords(cause);
    if (text.isEmpty())
        text = code == E_FILE_INVALID       ? QStringLiteral("It is not a valid design file")
               : code == E_CANNOT_OPEN_FILE ? QStringLiteral("It cannot be opened")
                                            : hresultText(code).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (text.isEmpty())
        text = hresultName(code);
    if (!FAILED(code))
        code = E_FAIL;
    return CMyException(code, QStringLiteral("The design file \"%1\" cannot be read: %2 (%3)")
                                  .arg(QDir::toNativeSeparators(path), text, codeText(code)));
}

QString DesignFileErrorInWords(const QString& message)
{
    static const QRegularExpression coded(QStringLiteral("^(.*\" cannot be read: )(.+) \\(error 0x[0-9A-F]{8}\\)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = coded.match(message);
    if (!match.hasMatch())
        return message;
    // The cause was worded as a sentence of its own ("It is a named pipe, not a file"); after the
    // colon it goes on as words of this one. A name in capitals ("FAT") keeps them.
    QString cause = match.captured(2);
    if (cause.size() > 1 && cause[0].isUpper() && !cause[1].isUpper())
        cause[0] = cause[0].toLower();
    return match.captured(1) + cause + QLatin1Char('.');
}

namespace {

// Whatever a save met, as the save's failure: the file and the cause.
CMyException designSaveError(const QString& path, std::exception_ptr cause)
{
    const QString file = nativePath(path);
    try {
        std::rethrow_exception(cause);
    } catch (const CMyException& error) {
        const QString text = error.message();
        if (text.startsWith(QStringLiteral("The design file \"%1\" cannot be saved: ").arg(file)))
            return error;
        // A part of the design that had to come over from its file and could not be read.
        const QString unread = QStringLiteral("The design file \"%1\" cannot be read: ").arg(file);
        if (text.startsWith(unread))
            return CMyException(error.Error(), QStringLiteral("The design file \"%1\" cannot be saved, as a part of it "
                                                              "cannot be read: %2")
                                                  .arg(file, text.mid(unread.size())));
        // Another file's failure, named in its own sentence.
        if (text.startsWith(QStringLiteral("The design file \"")))
            return CMyException(error.Error(), QStringLiteral("The design file \"%1\" cannot be saved: %2").arg(file, text));
        // The storage's own text for its code alone: the words a save gives that code.
        const QString words = causeWords(text);
        if (words == causeWords(hresultText(error.Error())) || words == hresultName(error.Error()))
            return saveError(path, error.Error());
        return saveError(path, error.Error(), text);
    } catch (const ComError& error) {
        return saveError(path, error.error(), error.errorMessage());
    } catch (const vek::ArchiveException& error) {
        return saveError(path, E_FAIL, sentence(archiveFailureWords(error)));
    } catch (const std::bad_alloc&) {
        return saveError(path, E_OUTOFMEMORY);
    } catch (const std::exception& error) {
        return saveError(path, E_FAIL, QString::fromUtf8(error.what()));
    } catch (...) {
        return saveError(path, E_FAIL);
    }
}

} // namespace

CMyException DesignFileError(const QString& path, std::exception_ptr cause)
{
    try {
        std::rethrow_exception(cause);
    } catch (const CMyException& error) {
        if (path.isEmpty() || error.message().contains(QDir::toNativeSeparators(path)))
            return error;
        return DesignFileError(path, error.Error(), error.message());
    } catch (const ComError& error) {
        if (path.isEmpty())
            return CMyException(FAILED(error.error()) ? error.error() : E_FAIL, error.errorMessage());
        return DesignFileError(path, error.error(), error.errorMessage());
    } catch (const vek::ArchiveException& error) {
        // In words with the code's name: the reader's source line is nothing the user can act on.
        return DesignFileError(path, E_FILE_INVALID, sentence(archiveFailureWords(error)));
    } catch (const std::bad_alloc&) {
        return DesignFileError(path, E_OUTOFMEMORY, QString());
    } catch (const std::exception& error) {
        return DesignFileError(path, E_FAIL, QString::fromUtf8(error.what()));
    } catch (...) {
        return DesignFileError(path, E_FAIL, QString());
    }
}

// ---------------------------------------------------------------------------------------------

CompositePtr CDesign::GetImage(bool)
{
    THROW_MY_EXCEPTION(E_FAIL);
}

CompositePtr CDesign::GetFirstVersionImage(bool)
{
    THROW_MY_EXCEPTION(E_FAIL);
}

CompositePtr CDesign::GetSecondVersionImage(bool)
{
    THROW_MY_EXCEPTION(E_FAIL);
}

// ---------------------------------------------------------------------------------------------
// Header

DesignHeader ReadDesignHeader(Storage& root)
{
    ++g_headerReads;
    StreamPtr stream;
    checkPart(root.openStream(kHeaderStream, STGM_SHARE_EXCLUSIVE, &stream), kHeaderStream);
    vek::ArchiveStream archive(stream);
    char signature[5] = {};
    if (archive.Read(signature, 5) != 5 || std::memcmp(signature, kSignature, 5) != 0)
        damaged(QStringLiteral("Its header has no design signature"));
    DesignHeader header;
    header.version = archive.ReadWord();
    if ((header.version >> 8) != 0x01)
        damaged(QStringLiteral("Its header is of version 0x%1, which this program does not read").arg(header.version, 4, 16, QLatin1Char('0')));
    header.kind = archive.ReadLong();
    header.flags = archive.ReadDword();
    std::uint8_t id[16];
    archive.ReadBytes(id, 16);
    // The GUID's first three fields are stored little-endian.
    header.identity = QUuid(qFromLittleEndian<quint32>(id), qFromLittleEndian<quint16>(id + 4),
                            qFromLittleEndian<quint16>(id + 6), id[8], id[9], id[10], id[11], id[12], id[13],
                            id[14], id[15]);
    header.saveCount = archive.ReadDword();
    header.description = archive.ReadString();
    header.key = archive.ReadString();
    if (std::int16_t(header.version) >= 0x0110)
        header.priceCode = archive.ReadString();
    if (std::int16_t(header.version) >= 0x0120)
        header.sizeCode = archive.ReadString();
    return header;
}

void WriteDesignHeader(Storage& root, const DesignHeader& header)
{
    const StreamPtr stream = openOrCreateStream(root, kHeaderStream);
    vek::ArchiveStream archive(stream);
    const std::uint16_t version = !header.sizeCode.isEmpty() ? 0x0120 : !header.priceCode.isEmpty() ? 0x0110 : 0x0100;
    archive.WriteBytes(kSignature, 5);
    archive.WriteWord(version);
    archive.WriteLong(header.kind);
    archive.WriteDword(header.flags);
    std::uint8_t id[16];
    qToLittleEndian<quint32>(header.identity.data1, id);
    qToLittleEndian<quint16>(header.identity.data2, id + 4);
    qToLittleEndian<quint16>(header.identity.data3, id + 6);
    std::memcpy(id + 8, header.identity.data4, 8);
    archive.WriteBytes(id, 16);
    archive.WriteDword(header.saveCount);
    vek::WriteArchiveString(archive, header.description);
    vek::WriteArchiveString(archive, header.key);
    vek::WriteArchiveString(archive, header.priceCode);
    vek::WriteArchiveString(archive, header.sizeCode);
    // A shorter header must not leave the old one's tail behind.
    archive.Truncate();
}

// The text of a failure to open a design file: a file that is there but will not open as a
// compound file is damaged, never "not found"; one that is no compound file at all (empty, text,
// a picture given a design's name) is no design file, which the storage layer's own word for it
// ("already exists") does not say.
[[noreturn]] void cannotOpen(HRESULT hr, const QString& path)
{
    if (hr == STG_E_FILEALREADYEXISTS)
        throw DesignFileError(path, E_FILE_INVALID, QStringLiteral("It is not a design file"));
    QString cause = hresultText(hr);
    if ((hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND) && QFileInfo(path).isFile()) {
        cause = hresultText(STG_E_INVALIDHEADER);
    } else if (hr == STG_E_ACCESSDENIED || hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND
               || hr == STG_E_TOOMANYOPENFILES || hr == E_FILENAME_EXCED_RANGE || hr == STG_E_UNKNOWN) {
        // A file that cannot be opened for reading at all is said to be so with the system's reason
        // ("Permission denied"): the storage's word for it named no cause the user can act on.
        const RegularFile opened = openRegularFile(path, O_RDONLY);
        if (opened.isOpen())
            ::close(opened.fd);
        else if (!opened.why.isEmpty())
            cause = sentence(opened.why);
    }
    if (cause.isEmpty())
        cause = codeText(hr);
    throw DesignFileError(path, E_CANNOT_OPEN_FILE, cause);
}

namespace {

// A template written over by another program at each read is read this many times, then refused.
constexpr int kTemplateReads = 4;

// Whether an open that failed so may have met the file halfway through being written over (a copy
// onto it that has emptied it and not yet written it whole): what the file is, or who holds it, are
// answered alike whenever it is opened.
bool mayBeARewrite(HRESULT hr)
{
    return hr != STG_E_FILENOTFOUND && hr != STG_E_PATHNOTFOUND && hr != STG_E_ACCESSDENIED && hr != STG_E_LOCKVIOLATION
           && hr != STG_E_SHAREVIOLATION && hr != STG_E_TOOMANYOPENFILES && hr != E_OUTOFMEMORY;
}

// Runs `read` on the template at path, opened for writing when asked and the file allows it, as one
// version of the file as it is now: its reads reach the file past what a share's page cache kept of
// earlier opens, and are made again from the open when another program wrote the file over
// meanwhile (a copy onto it, a save at another station), which they may have met halfway. A file
// that keeps changing is refused in words; what `read` throws for a file that stayed as it was is
// thrown as it is.
template <class Read>
void readAsItIsNow(const QString& path, bool forWriting, Read&& read)
{
    HRESULT failedBefore = S_OK;
    struct stat failedAt {};
    for (int attempt = 1;; ++attempt) {
        // Read again, a file is compared by content: times that move alone (a sync client) are no
        // rewrite.
        const RewriteCheck check = attempt == 1 ? RewriteCheck::ByTimes : RewriteCheck::ByContent;
        StoragePtr root;
        HRESULT hr = openStorageWatched(path, forWriting ? kOpenForWriting : kOpenForReading, &root, check);
        if (forWriting && hr == STG_E_ACCESSDENIED)
            hr = openStorageWatched(path, kOpenForReading, &root, check);
        if (FAILED(hr)) {
            // Refused the same way twice with the file as it was: the file's own answer.
            struct stat now {};
            if (!mayBeARewrite(hr) || ::stat(QFile::encodeName(path).constData(), &now) != 0
                || (attempt > 1 && hr == failedBefore && sameFileVersion(failedAt, now)))
                cannotOpen(hr, path);
            failedBefore = hr;
            failedAt = now;
        } else {
            std::exception_ptr failure;
            try {
                read(root);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (readsWereOneVersion(*root)) {
                if (failure)
                    std::rethrow_exception(failure);
                return;
            }
        }
        if (attempt == kTemplateReads)
            throw DesignFileError(path, E_CANNOT_OPEN_FILE,
                                  QStringLiteral("Another program wrote over it each time it was read"));
    }
}

// The files this thread reads as they stand, the outermost first.
thread_local std::vector<QString> t_filesReadAsTheyStand;

// How long a file written just now must stand still before what it holds is taken as what it
// is: a copy onto it empties it and writes it in pieces, and its writer may pause between them.
constexpr std::chrono::milliseconds kWriteSettles{500};

// Whether the file at name is no longer the version that stood before a read that failed on it,
// or turns out not to be: one written to just now is watched until its writes settle.
bool writtenOverSince(const QByteArray& name, const struct stat& before)
{
    for (;;) {
        struct stat now {};
        if (::stat(name.constData(), &now) != 0)
            return false;
        if (before.st_ino != now.st_ino || !sameFileVersion(before, now))
            return true;
        struct timespec clock {};
        ::clock_gettime(CLOCK_REALTIME, &clock);
        const auto since = std::chrono::seconds(clock.tv_sec - now.st_mtim.tv_sec)
                           + std::chrono::nanoseconds(clock.tv_nsec - now.st_mtim.tv_nsec);
        if (since >= kWriteSettles || since < std::chrono::milliseconds(-kWriteSettles))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the file that bytes were read whole from is no longer that version (as above).
bool writtenOverSince(const QString& path, const storage::MemoryFile& bytes)
{
    return bytes.status.st_ino != 0 && writtenOverSince(QFile::encodeName(path), bytes.status);
}

// Why a design read from a version of its file that another program was writing (its bytes end
// where the writer had got to) cannot be made whole from that read.
[[noreturn]] void wroteOverWhileRead(const QString& path)
{
    throw DesignFileError(path, E_CANNOT_OPEN_FILE, QStringLiteral("Another program wrote over it while it was read"));
}

} // namespace

void ReadAsTheFileStands(const QString& path, const std::function<void()>& read)
{
    auto& reading = t_filesReadAsTheyStand;
    if (std::find(reading.begin(), reading.end(), path) != reading.end()) {
        read();
        return;
    }
    reading.push_back(path);
    const auto done = qScopeGuard([&reading] { reading.pop_back(); });
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 1;; ++attempt) {
        // The file as it stood before the try: a failure of a file that is no longer that one may
        // have met it halfway through being written, whichever of its reads met it so.
        struct stat before {};
        const bool stood = ::stat(name.constData(), &before) == 0;
        try {
            read();
            return;
        } catch (const CMyException&) {
            if (!stood || !writtenOverSince(name, before))
                throw;
            if (attempt == kTemplateReads)
                throw DesignFileError(path, E_CANNOT_OPEN_FILE,
                                      QStringLiteral("Another program wrote over it each time it was read"));
        }
    }
}

DesignHeader ReadDesignHeaderFromFile(const QString& path)
{
    DesignHeader header;
    ReadAsTheFileStands(path, [&] {
        readAsItIsNow(path, false, [&](const StoragePtr& root) {
            try {
                header = ReadDesignHeader(*root);
            } catch (...) {
                throw DesignFileError(path, std::current_exception());
            }
        });
    });
    return header;
}

long CDesignTemplate::HeaderReads()
{
    return g_headerReads.load();
}

// ---------------------------------------------------------------------------------------------
// The template

class CDesignTemplate::StorageLock {
public:
    explicit StorageLock(CDesignTemplate& design, StoragePtr opened = nullptr)
        : m_design(design), m_storage(design.acquireStorage(std::move(opened)))
    {
    }
    ~StorageLock() { m_design.releaseStorage(); }
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;
    Storage& operator*() const { return *m_storage; }

private:
    CDesignTemplate& m_design;
    StoragePtr m_storage;
};

CDesignTemplate::CDesignTemplate(int kind) : m_kind(kind) {}

CDesignTemplate::~CDesignTemplate() = default;

storage::StoragePtr CDesignTemplate::openFile(const QString& path, bool forWriting)
{
    StoragePtr root;
    HRESULT hr = forWriting ? openStorage(path, kOpenForWriting, &root) : openStorage(path, kOpenForReading, &root);
    if (forWriting && hr == STG_E_ACCESSDENIED)
        hr = openStorage(path, kOpenForReading, &root);
    if (FAILED(hr))
        cannotOpen(hr, path);
    return root;
}

storage::StoragePtr CDesignTemplate::acquireStorage(StoragePtr opened)
{
    if (m_storageUses == 0) {
        if (m_locationKind != 1)
            THROW_MY_EXCEPTION(E_POINTER);
        m_storage = opened ? std::move(opened) : openFile(m_path, m_forWriting && !m_readOnly);
    }
    ++m_storageUses;
    return m_storage;
}

void CDesignTemplate::releaseStorage()
{
    if (--m_storageUses == 0)
        m_storage.reset();
}

QString CDesignTemplate::GetFirstVersionName() const
{
    return m_kind == DesignKindCompositePage ? QStringLiteral("Rotated") : QStringLiteral("Horizontal");
}

QString CDesignTemplate::GetSecondVersionName() const
{
    return m_kind == DesignKindCompositePage ? QStringLiteral("NonRotated") : QStringLiteral("Vertical");
}

void CDesignTemplate::SetCutMarks(const CCutMarks& marks)
{
    if (marks == m_cutMarks)
        return;
    m_cutMarks.setAlongX(marks.alongX());
    m_cutMarks.setUnits(marks.units());
    m_cutMarks.setMarks(marks.marks());
    m_cutMarks.setDirty(true);
    SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// Images and versions

CompositePtr& CDesignTemplate::cacheOf(int version)
{
    return version == 1 ? m_first : version == 2 ? m_second : m_single;
}

QString CDesignTemplate::entryName(int version) const
{
    return version == 1 ? GetFirstVersionName() : version == 2 ? GetSecondVersionName() : kDefaultEntry;
}

CompositePtr CDesignTemplate::loadEntry(const QString& name, bool forEditing)
{
    // Whatever fails here fails for the user of a design file: the message names it.
    try {
        const auto fetch = [&](StoragePtr opened) {
            StorageLock lock(*this, std::move(opened));
            const std::shared_ptr<vekImage::DesignImageList> list = openImagesList(*lock, false);
            if (list->exists(name) != S_OK)
                damaged(QStringLiteral("Its \"%1\" picture is missing").arg(name));
            const vekImage::ImagePtr object = forEditing ? list->fetch(name) : list->fetchForReading(name);
            const auto composite = std::dynamic_pointer_cast<vekImage::IComposite>(object);
            if (!composite)
                damaged(QStringLiteral("Its \"%1\" picture is not a design").arg(name));
            return composite;
        };
        // The file held already (by a save under way) is read as its holder opened it.
        if (m_storageUses > 0 || m_locationKind != 1)
            return fetch(nullptr);
        if (m_bytes) {
            try {
                StoragePtr root;
                const HRESULT hr = openStorageOnMemory(m_bytes, kOpenForReading, &root);
                if (FAILED(hr))
                    cannotOpen(hr, m_path);
                return fetch(root);
            } catch (const CMyException&) {
                if (writtenOverSince(m_path, *m_bytes))
                    wroteOverWhileRead(m_path);
                throw;
            }
        }
        CompositePtr composite;
        ReadAsTheFileStands(m_path, [&] {
            readAsItIsNow(m_path, m_forWriting && !m_readOnly, [&](const StoragePtr& root) { composite = fetch(root); });
        });
        return composite;
    } catch (...) {
        throw DesignFileError(m_locationKind == 1 ? m_path : QString(), std::current_exception());
    }
}

CompositePtr CDesignTemplate::getVersion(int version, bool forEditing)
{
    CompositePtr& cache = cacheOf(version);
    // A caller whose wish differs from the design's gets a private copy: an editor must not
    // change the composite readers share, and a reader must not see edits under way.
    if (forEditing != m_forWriting) {
        if (m_locationKind == 1)
            return loadEntry(entryName(version), forEditing);
        if (!cache)
            THROW_MY_EXCEPTION(E_POINTER);
        return asComposite(cache->clone());
    }
    if (!cache)
        cache = loadEntry(entryName(version), forEditing);
    // Every version held: the file's bytes would only be memory kept for nothing.
    if (m_bytes && (m_hasVersions ? m_first && m_second : m_single != nullptr))
        m_bytes.reset();
    return cache;
}

CompositePtr CDesignTemplate::GetSingleImage(bool forEditing)
{
    return getVersion(0, forEditing);
}

CompositePtr CDesignTemplate::GetFirstVersionImage(bool forEditing)
{
    return getVersion(1, forEditing);
}

CompositePtr CDesignTemplate::GetSecondVersionImage(bool forEditing)
{
    return getVersion(2, forEditing);
}

CompositePtr CDesignTemplate::GetImage(bool forEditing)
{
    return getVersion(m_selected == 1 || m_selected == 2 ? m_selected : 0, forEditing);
}

void CDesignTemplate::fireTwinChanged()
{
    DesignTwinChanged event;
    Fire(&event);
}

void CDesignTemplate::SelectFirstVersion()
{
    if (m_selected == 1)
        return;
    m_selected = 1;
    fireTwinChanged();
}

void CDesignTemplate::SelectSecondVersion()
{
    if (m_selected == 2)
        return;
    m_selected = 2;
    fireTwinChanged();
}

void CDesignTemplate::CreateOrientationTwin()
{
    const CompositePtr current = GetSingleImage(m_forWriting);
    auto twin = vekImage::Composite::create();
    const vekImage::TVekSize size = current->size();
    twin->setSize(vekImage::TVekSize(size.units, size.height, size.width, size.rotation));
    if (size.height >= size.width) {
        // An upright or square design: the new landscape composite comes first.
        m_first = twin;
        m_second = current;
        m_selected = 2;
    } else {
        m_first = current;
        m_second = twin;
        m_selected = 1;
    }
    m_single.reset();
    m_hasVersions = true;
    SetDirty(true);
    fireTwinChanged();
}

void CDesignTemplate::keepVersion(int version)
{
    // A version never loaded is loaded first rather than lost.
    const CompositePtr kept = getVersion(version, m_forWriting);
    m_single = kept;
    m_first.reset();
    m_second.reset();
    m_selected = 0;
    m_hasVersions = false;
    SetDirty(true);
    fireTwinChanged();
}

void CDesignTemplate::KeepFirstVersion()
{
    keepVersion(1);
}

void CDesignTemplate::KeepSecondVersion()
{
    keepVersion(2);
}

void CDesignTemplate::writeImages(Storage& root, Storage* oldRoot)
{
    const auto list = openImagesList(root, true);
    std::shared_ptr<vekImage::DesignImageList> oldList;
    if (oldRoot)
        oldList = openImagesList(*oldRoot, false);
    const auto store = [&](int version) {
        const QString name = entryName(version);
        if (const CompositePtr& cached = cacheOf(version))
            putEntry(*list, name, *cached);
        else if (oldList)
            putEntry(*list, name, *oldList->fetch(name));
    };
    if (!m_hasVersions) {
        store(0);
        removeEntry(*list, GetFirstVersionName());
        removeEntry(*list, GetSecondVersionName());
    } else {
        store(1);
        store(2);
        removeEntry(*list, kDefaultEntry);
    }
}

// ---------------------------------------------------------------------------------------------
// File operations

DesignHeader CDesignTemplate::makeHeader() const
{
    DesignHeader header;
    header.kind = m_kind;
    header.flags = m_hasVersions ? DesignFlagVersions : 0;
    header.identity = m_identity;
    header.saveCount = m_saveCount + 1;
    header.description = description;
    header.key = key;
    header.priceCode = priceCode;
    header.sizeCode = sizeCode;
    return header;
}

bool CDesignTemplate::New()
{
    if (m_open && !Close())
        return false;
    const vekImage::TVekSize size = GetDesignSize(m_kind);
    auto composite = vekImage::Composite::create();
    composite->setSize(size);
    m_single = composite;
    m_selected = 0;
    m_hasVersions = false;
    m_first.reset();
    m_second.reset();
    m_locationKind = 0;
    m_path.clear();
    m_bytes.reset();
    description.clear();
    key.clear();
    priceCode.clear();
    sizeCode.clear();
    m_cutMarks.Reset();
    m_createdNew = true;
    m_open = true;
    m_forWriting = true;
    m_readOnly = false;
    m_identity = QUuid::createUuid();
    m_saveCount = 0;
    DesignFileNewEvent event;
    Fire(&event);
    return true;
}

bool CDesignTemplate::readSections(Storage& root)
{
    StreamPtr stream;
    checkPart(root.openStream(kAttributesStream, STGM_SHARE_EXCLUSIVE, &stream), kAttributesStream);
    vek::ArchiveStream archive(stream);
    if ((archive.ReadWord() >> 8) != 0x01)
        damaged(QStringLiteral("Its \"%1\" section is of a version this program does not read").arg(kAttributesStream));
    return openImagesList(root, false)->exists(kDefaultEntry) != S_OK;
}

void CDesignTemplate::Open(int locationKind, const QString& path, bool forWriting)
{
    openFrom(locationKind, path, forWriting, nullptr);
}

void CDesignTemplate::OpenFromBytes(int locationKind, const QString& path, storage::MemoryFilePtr bytes)
{
    openFrom(locationKind, path, false, std::move(bytes));
}

void CDesignTemplate::openFrom(int locationKind, const QString& path, bool forWriting, storage::MemoryFilePtr bytes)
{
    DesignHeader header;
    StatInfo info;
    bool hasVersions = false;
    std::exception_ptr sectionsFailure;
    CCutMarks cutMarks;
    bool cutMarksRead = true;
    // All of it from one version of the file; what fails is told once that version is known.
    const auto readAll = [&](const StoragePtr& root) {
        try {
            header = ReadDesignHeader(*root);
            check(root->stat(&info, STATFLAG_NONAME));
        } catch (...) {
            throw DesignFileError(path, std::current_exception());
        }
        sectionsFailure = nullptr;
        cutMarksRead = true;
        try {
            hasVersions = readSections(*root);
        } catch (...) {
            sectionsFailure = std::current_exception();
            return;
        }
        cutMarks = m_cutMarks;
        try {
            cutMarks.ReadFromStorage(*root);
        } catch (...) {
            cutMarksRead = false;
        }
    };
    if (bytes) {
        StoragePtr root;
        const HRESULT hr = openStorageOnMemory(bytes, kOpenForReading, &root);
        if (FAILED(hr))
            cannotOpen(hr, path);
        readAll(root);
        // Sections cut short by a writer are no damage of the file: what it holds now is read.
        if (sectionsFailure && writtenOverSince(path, *bytes))
            wroteOverWhileRead(path);
    } else {
        readAsItIsNow(path, forWriting, readAll);
    }
    m_bytes = std::move(bytes);
    description = header.description;
    key = header.key;
    priceCode = header.priceCode;
    sizeCode = header.sizeCode;
    m_identity = header.identity;
    m_saveCount = header.saveCount;
    m_forWriting = forWriting;
    m_readOnly = !stgmCanWrite(info.mode);
    m_single.reset();
    m_first.reset();
    m_second.reset();
    m_hasVersions = hasVersions;
    const bool sectionsRead = !sectionsFailure;
    if (!sectionsRead) {
        ReportException(DesignFileError(path, sectionsFailure));
        // What could not be read must not be written back over what the file holds.
        m_readOnly = true;
        m_hasVersions = (header.flags & DesignFlagVersions) != 0;
    }
    if (sectionsRead) {
        m_cutMarks = cutMarks;
        if (!cutMarksRead) {
            // The design itself reads: it opens and prints without its cut marks, and the user
            // hears which design that is. What could not be read is not written over.
            m_cutMarks = CCutMarks();
            m_readOnly = true;
            ReportException(CMyException(
                E_FILE_INVALID, QStringLiteral("The cut marks of the design file \"%1\" are damaged and were left out; the "
                                               "design opens without them (%2)")
                                    .arg(QDir::toNativeSeparators(path), codeText(E_FILE_INVALID))));
        }
    }
    if (!sectionsRead) {
        m_selected = m_hasVersions ? 1 : 0;
    } else if (!(header.flags & DesignFlagVersions)) {
        if (m_hasVersions)
            throw DesignFileError(path, E_FILE_INVALID, QStringLiteral("Its \"%1\" picture is missing").arg(kDefaultEntry));
        m_selected = 0;
    } else {
        if (!m_hasVersions)
            throw DesignFileError(path, E_FILE_INVALID,
                                  QStringLiteral("Its header names two versions, but it holds a single picture"));
        if (m_selected == 0)
            m_selected = 1;
    }
    m_locationKind = locationKind;
    m_path = path;
    m_open = true;
    DesignFileOpenEvent event;
    Fire(&event);
}

void CDesignTemplate::writeSections(Storage& root, Storage* oldRoot)
{
    WriteDesignHeader(root, makeHeader());
    {
        const StreamPtr stream = openOrCreateStream(root, kAttributesStream);
        vek::ArchiveStream archive(stream);
        archive.WriteWord(0x0100);
        archive.Truncate();
    }
    writeImages(root, oldRoot);
    m_cutMarks.WriteToStorage(root, false);
}

bool CDesignTemplate::saveToOwnFile()
{
    if (m_readOnly) {
        ReportException(saveError(m_path, STG_E_ACCESSDENIED,
                                  QFileInfo(m_path).isWritable() ? QStringLiteral("It was opened read-only")
                                                                 : QStringLiteral("The file is read-only")));
        return false;
    }
    return writeFile(m_path);
}

bool CDesignTemplate::Save()
{
    if (!m_open)
        return false;
    if (m_locationKind == 0)
        return SaveAs();
    return saveToOwnFile();
}

bool CDesignTemplate::SaveAs()
{
    if (!m_open)
        return false;
    QString path;
    if (!ChooseDesignFileForDesign(*this, ui::loadString(563), true, &path))
        return false;
    return SaveAsPath(path);
}

bool CDesignTemplate::OpenWithDialog(bool forWriting)
{
    QString path;
    if (!ChooseDesignFileForDesign(*this, ui::loadString(562), false, &path))
        return false;
    if (m_open && !Close())
        return false;
    try {
        Open(1, path, forWriting);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
    return true;
}

bool CDesignTemplate::SaveAsPath(const QString& path)
{
    if (!m_open || path.isEmpty())
        return false;
    if (m_locationKind == 1 && storage::isSameFile(path, m_path)) {
        const bool wasReadOnly = m_readOnly;
        m_readOnly = false;
        if (saveToOwnFile())
            return true;
        m_readOnly = wasReadOnly;
        return false;
    }
    return writeFile(path);
}

storage::StoragePtr CDesignTemplate::openOwnFileForSave(const QString& path, RewriteCheck check)
{
    StoragePtr root;
    const HRESULT hr = openStorageWatched(m_path, m_forWriting && !m_readOnly ? kOpenForWriting : kOpenForReading, &root, check);
    if (FAILED(hr)) {
        if (storage::isSameFile(path, m_path))
            throw saveError(path, hr);
        throw saveError(path, hr,
                        QStringLiteral("The design file \"%1\" it is copied from cannot be opened: %2").arg(nativePath(m_path), saveCause(hr)));
    }
    return root;
}

namespace {

// Whether what a save read of a file (opened by openStorageWatched) is the file as it is now, as
// one version: S_FALSE when another station wrote it over meanwhile and the save is to read it
// again; after `attempt` such reads the save is refused in words.
HRESULT confirmRead(Storage& root, int attempt, const QString& path, const QString& read)
{
    const HRESULT confirmed = runStep(DesignSaveStep::Confirm, [&] { return readsWereOneVersion(root) ? S_OK : S_FALSE; });
    if (FAILED(confirmed))
        throw saveError(path, confirmed);
    if (confirmed == S_FALSE && attempt == kTemplateReads)
        throw saveError(path, E_CANNOT_OPEN_FILE,
                        QStringLiteral("Another program wrote over the design file \"%1\" each time it was read").arg(nativePath(read)));
    return confirmed;
}

RewriteCheck checkOfAttempt(int attempt)
{
    // Read again, a file is compared by content: times that move alone (a sync client) are no rewrite.
    return attempt == 1 ? RewriteCheck::ByTimes : RewriteCheck::ByContent;
}

} // namespace

HRESULT CDesignTemplate::writeWithOwnFile(Storage& root, std::optional<StorageLock>& old, const QString& path)
{
    // What the design does not hold itself comes from its own file as that file is now, past what a
    // share's page cache kept: another station may have saved it since it was opened here.
    for (int attempt = 1;; ++attempt) {
        old.reset();
        const HRESULT cleared = removeEveryElement(root);
        if (FAILED(cleared))
            return cleared;
        if (m_locationKind != 1) {
            writeAll(root, nullptr, path);
            return S_OK;
        }
        // The file held already (by a save under way) is read as its holder opened it.
        const bool held = m_storageUses > 0;
        old.emplace(*this, held ? nullptr : openOwnFileForSave(path, checkOfAttempt(attempt)));
        writeAll(root, &**old, path);
        if (held || confirmRead(**old, attempt, path, m_path) == S_OK)
            return S_OK;
    }
}

void CDesignTemplate::writeAll(Storage& root, Storage* old, const QString& path)
{
    if (old) {
        // What this program does not write itself goes over as the file held it.
        const HRESULT copied = old->copyTo(root, {kHeaderStream, kAttributesStream, kImagesStorage, CCutMarks::StreamName()});
        if (FAILED(copied))
            throw saveError(path, copied);
    }
    writeSections(root, old);
}

void CDesignTemplate::writeBeside(storage::FileBeside& fresh, const QString& target, const QString& path)
{
    // The design's own file stays held until the new one has taken its place: no other window
    // or program saves it in between, only to be overwritten.
    std::optional<StorageLock> old;
    const storage::FileIdentity expected = storage::FileIdentity::of(target);
    {
        StoragePtr root;
        const HRESULT created = createDocfile(fresh.path(), kCreate, &root);
        if (FAILED(created))
            throw saveError(path, created, folderCause(target, created));
        writeAndCommit(*root, path, [&] { return writeWithOwnFile(*root, old, path); });
    }
    const HRESULT renamed = runStep(DesignSaveStep::Rename, [&] { return storage::replaceFile(fresh.path(), target, expected); });
    if (FAILED(renamed)) {
        if (!(storage::FileIdentity::of(target) == expected))
            throw saveError(path, renamed, QStringLiteral("Another file took its name while it was being saved"));
        throw saveError(path, renamed, folderCause(target, renamed));
    }
    fresh.release();
}

void CDesignTemplate::writeInPlace(const QString& target, bool ownFile, HRESULT besideFailure, const QString& path)
{
    for (int attempt = 1;; ++attempt) {
        StoragePtr root;
        // The design's own file is written from what its transaction reads of it: that is read as
        // the file is now, and confirmed before the commit.
        const HRESULT opened = ownFile ? openStorageWatched(target, kSaveInPlace, &root, checkOfAttempt(attempt))
                                       : openStorage(target, kSaveInPlace, &root);
        if (FAILED(opened)) {
            if (opened == STG_E_ACCESSDENIED && besideFailure == STG_E_ACCESSDENIED)
                throw saveError(path, opened,
                                QStringLiteral("Neither the file nor its folder \"%1\" can be written to")
                                    .arg(nativePath(QFileInfo(target).absolutePath())));
            throw saveError(path, opened);
        }
        try {
            const bool committed = writeAndCommit(*root, path, [&] {
                if (ownFile) {
                    writeSections(*root, nullptr);
                    return confirmRead(*root, attempt, path, target);
                }
                // Another file replaced: what it held goes, and what the design's own file holds
                // comes over.
                std::optional<StorageLock> old;
                return writeWithOwnFile(*root, old, path);
            });
            if (committed)
                return;
        } catch (...) {
            root->revert();
            throw;
        }
        root->revert();
    }
}

bool CDesignTemplate::writeFile(const QString& path)
{
    const QString target = storage::resolvedFilePath(path);
    const bool ownFile = m_locationKind == 1 && storage::isSameFile(target, m_path);
    const bool cutMarksDirty = m_cutMarks.dirty();
    storage::FileBeside fresh;
    try {
        // What the reader would refuse is refused before any file is touched: a save that went
        // through would replace the template with one that cannot be opened again.
        for (int version = m_hasVersions ? 1 : 0; version <= (m_hasVersions ? 2 : 0); ++version)
            if (const CompositePtr& cached = cacheOf(version))
                vekImage::checkStorable(cached.get());
        struct stat found {};
        const bool exists = ::stat(QFile::encodeName(target).constData(), &found) == 0;
        // A new file put in the place of one with other names would leave them the old design,
        // and one of another owner's would become the user's: those are written into instead.
        bool inPlace = exists && found.st_nlink > 1;
        HRESULT besideFailure = S_OK;
        storage::removeLeftoversBeside(target); // of saves toward it that were killed
        if (!inPlace) {
            besideFailure = runStep(DesignSaveStep::Create, [&] { return fresh.create(target); });
            if (FAILED(besideFailure)) {
                if (!exists)
                    throw saveError(path, besideFailure, folderCause(target, besideFailure));
                // A folder the user may not write to (another user's shared designs, say).
                inPlace = true;
            } else if (exists) {
                struct stat made {};
                if (::stat(QFile::encodeName(fresh.path()).constData(), &made) != 0 || made.st_uid != found.st_uid
                    || made.st_gid != found.st_gid) {
                    fresh.remove();
                    inPlace = true;
                }
            }
        }
        if (inPlace)
            writeInPlace(target, ownFile, besideFailure, path);
        else
            writeBeside(fresh, target, path);
    } catch (...) {
        fresh.remove();
        m_cutMarks.setDirty(cutMarksDirty);
        ReportException(designSaveError(path, std::current_exception()));
        return false;
    }
    ++m_saveCount;
    m_readOnly = false;
    m_locationKind = 1;
    m_path = path;
    // The file is what was saved now: what is not held yet is read from it.
    m_bytes.reset();
    SetDirty(false);
    DesignFileSaveEvent event;
    Fire(&event);
    return true;
}

bool CDesignTemplate::Close()
{
    if (m_open) {
        DesignFileCloseEvent event;
        Fire(&event);
    }
    m_locationKind = 0;
    m_path.clear();
    m_bytes.reset();
    m_open = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Free operations

void SetDesignSaveFault(DesignSaveFault fault)
{
    saveFault() = std::move(fault);
}

DesignTemplatePtr CreateDesignOfKind(int kind)
{
    if (!IsDesignKind(kind))
        return nullptr;
    return std::make_shared<CDesignTemplate>(kind);
}

DesignTemplatePtr CreateNewDesign(int kind)
{
    DesignTemplatePtr design = CreateDesignOfKind(kind);
    if (design && !design->New())
        return nullptr;
    return design;
}

namespace {
// A template larger than this is read part by part as its reader needs them, not whole.
constexpr std::uint64_t kWholeReadLimit = 64u << 20;
} // namespace

DesignTemplatePtr LoadDesignFileFromOneRead(int locationKind, const QString& path)
{
    MemoryFilePtr bytes;
    if (FAILED(readFileAsItIsNow(path, kOpenForReading, kWholeReadLimit, &bytes)))
        return nullptr;
    DesignHeader header;
    {
        StoragePtr root;
        if (FAILED(openStorageOnMemory(bytes, kOpenForReading, &root)))
            return nullptr;
        try {
            header = ReadDesignHeader(*root);
        } catch (...) {
            return nullptr;
        }
    }
    if (header.flags & DesignFlagNotADesign)
        return nullptr;
    DesignTemplatePtr design = CreateDesignOfKind(header.kind);
    if (!design)
        return nullptr;
    design->OpenFromBytes(locationKind, path, std::move(bytes));
    return design;
}

namespace {

DesignTemplatePtr loadDesignFile(int locationKind, const QString& path, bool forWriting)
{
    // A reader's parts all come from one read of the file: each read of a file on a share crosses
    // the network, and parts read at different moments may be of two versions.
    if (!forWriting)
        if (DesignTemplatePtr design = LoadDesignFileFromOneRead(locationKind, path))
            return design;
    const DesignHeader header = ReadDesignHeaderFromFile(path);
    if (header.flags & DesignFlagNotADesign)
        throw DesignFileError(path, E_FILE_INVALID, QStringLiteral("It is marked as not a design"));
    DesignTemplatePtr design = CreateDesignOfKind(header.kind);
    if (!design)
        throw DesignFileError(path, E_FILE_INVALID, QStringLiteral("Its header names no design kind (%1)").arg(header.kind));
    design->Open(locationKind, path, forWriting);
    return design;
}

} // namespace

DesignTemplatePtr LoadDesignFile(int locationKind, const QString& path, bool forWriting)
{
    DesignTemplatePtr design;
    ReadAsTheFileStands(path, [&] { design = loadDesignFile(locationKind, path, forWriting); });
    return design;
}

DesignTemplatePtr LoadDesignFileReadOnly(const QString& path)
{
    return LoadDesignFile(1, path, false);
}

namespace {

// A look at whether a path is a folder, made on a thread of its own: a share that does not answer
// keeps that thread waiting, never the window's, which waits a moment only.
struct DialogFolderLook {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt;
    std::optional<bool> isFolder; // empty until answered
};

// A look answers in a moment on a folder that answers: a share does so in far less, and a thread
// not yet begun on a busy machine is not held against the folder.
constexpr auto kDialogLookMoment = std::chrono::milliseconds(250);

// The looks not yet answered, by path: a folder still looked at since an earlier dialog is not
// looked at again, and does not answer.
std::mutex g_folderLooksMutex;
std::map<QString, std::shared_ptr<DialogFolderLook>>& pendingDialogFolderLooks()
{
    static auto* pending = new std::map<QString, std::shared_ptr<DialogFolderLook>>;
    return *pending;
}

// The folders whose last look answered, but later than a moment: their share answers slowly.
std::set<QString>& slowDialogFolders()
{
    static auto* slow = new std::set<QString>;
    return *slow;
}

std::shared_ptr<DialogFolderLook> lookAtFolder(const QString& path)
{
    const std::lock_guard lock(g_folderLooksMutex);
    auto& pending = pendingDialogFolderLooks();
    if (const auto found = pending.find(path); found != pending.end())
        return found->second;
    auto look = std::make_shared<DialogFolderLook>();
    try {
        std::thread([look, path] {
            {
                const std::lock_guard started(look->mutex);
                look->started = true;
                look->startedAt = std::chrono::steady_clock::now();
            }
            look->changed.notify_all();
            const auto began = std::chrono::steady_clock::now();
            const bool isFolder = QFileInfo(path).isDir();
            // A call that took longer than a share's stop is no sign of a slow one.
            const auto took = std::chrono::steady_clock::now() - began;
            const bool slow = took > kDialogLookMoment && took < kShareStoppedAfter;
            {
                const std::lock_guard forget(g_folderLooksMutex);
                pendingDialogFolderLooks().erase(path);
                if (slow)
                    slowDialogFolders().insert(path);
                else
                    slowDialogFolders().erase(path);
            }
            {
                const std::lock_guard answered(look->mutex);
                look->isFolder = isFolder;
            }
            look->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: looked at here.
        look->isFolder = QFileInfo(path).isDir();
        return look;
    }
    pending.emplace(path, look);
    return look;
}

// The look's answer, waited for until `latest` at the most and a moment after the look began its
// call or was `asked`, whichever is later.
std::optional<bool> answerOf(DialogFolderLook& look, std::chrono::steady_clock::time_point asked,
                             std::chrono::steady_clock::time_point latest)
{
    std::unique_lock lock(look.mutex);
    while (!look.isFolder) {
        const auto until = look.started ? std::min(latest, std::max(asked, look.startedAt) + kDialogLookMoment) : latest;
        if (std::chrono::steady_clock::now() >= until)
            break;
        look.changed.wait_until(lock, until);
    }
    return look.isFolder;
}

// How a folder whose look has not answered in a moment is going, as far as is known: a share is
// said not to answer once the collection's look or the dialog's own has waited on it for a while,
// and to answer slowly once a look at it answered late, or the collection's look finds its calls
// returning.
enum class DialogFolderAnswer { NotYet, Slowly, NotAnswering };

DialogFolderAnswer dialogFolderAnswer(const QString& folder, DialogFolderLook* look, bool knownAway)
{
    if (knownAway)
        return DialogFolderAnswer::NotAnswering;
    if (look) {
        const std::lock_guard lock(look->mutex);
        if (look->started && std::chrono::steady_clock::now() - look->startedAt >= kShareStoppedAfter)
            return DialogFolderAnswer::NotAnswering;
    }
    const QString& slowly = DesignCollection::instance().FolderAnsweringSlowly();
    if (!slowly.isEmpty() && (folder == slowly || folder.startsWith(slowly + QLatin1Char('/'))))
        return DialogFolderAnswer::Slowly;
    const std::lock_guard lock(g_folderLooksMutex);
    return slowDialogFolders().count(folder) ? DialogFolderAnswer::Slowly : DialogFolderAnswer::NotYet;
}

// Where the design file dialog opens, and when that is not where it would, why (see
// DesignFileDialogFolder). Every folder is looked at on a thread of its own.
QString designDialogFolder(QString* note)
{
    struct Candidate {
        QString folder;
        bool designFolder = false;
        std::shared_ptr<DialogFolderLook> look;
    };
    const SearchPaths& paths = GetSearchPaths();
    std::vector<Candidate> candidates;
    if (!paths.designFiles.isEmpty())
        candidates.push_back({paths.designFiles, false, {}});
    // Before any choice, the designs are where the options say the design folders are; relative
    // folders are the program's own, as the design collection takes them.
    const QDir program(QCoreApplication::applicationDirPath());
    for (const QString& folder : paths.designs.folders) {
        if (!folder.trimmed().isEmpty())
            candidates.push_back({QDir::cleanPath(program.absoluteFilePath(folder.trimmed())), true, {}});
    }
    // What the collection's looks found not answering is not asked again.
    const QString away = DesignCollection::instance().FolderNotAnswering();
    const auto knownAway = [&away](const QString& folder) {
        return !away.isEmpty() && (folder == away || folder.startsWith(away + QLatin1Char('/')));
    };
    for (Candidate& candidate : candidates) {
        if (!knownAway(candidate.folder))
            candidate.look = lookAtFolder(candidate.folder);
    }
    const auto asked = std::chrono::steady_clock::now();
    const auto latest = asked + std::chrono::seconds(1);
    const Candidate* notAnswering = nullptr;
    QString chosen;
    for (const Candidate& candidate : candidates) {
        const std::optional<bool> isFolder = candidate.look ? answerOf(*candidate.look, asked, latest) : std::nullopt;
        if (isFolder.value_or(false)) {
            chosen = candidate.folder;
            break;
        }
        if (!isFolder && !notAnswering)
            notAnswering = &candidate;
    }
    if (chosen.isEmpty()) {
        // A folder that answers: the user's own, else the top of the tree. Never none or one that
        // is gone, for which Qt's dialog opens where its last one was, on whatever share.
        const QString home = QDir::homePath();
        chosen = knownAway(home) || !answerOf(*lookAtFolder(home), std::chrono::steady_clock::now(), latest).value_or(false) ? QDir::rootPath() : home;
    }
    if (!notAnswering)
        return chosen;
    if (note) {
        const char* text = nullptr;
        switch (dialogFolderAnswer(notAnswering->folder, notAnswering->look.get(), knownAway(notAnswering->folder))) {
        case DialogFolderAnswer::NotAnswering:
            text = "The %1 \"%2\" does not answer: its share may be stopped or out of reach. The dialog opens on "
                   "\"%3\".";
            break;
        case DialogFolderAnswer::Slowly:
            text = "The %1 \"%2\" answers slowly: its share is busy or far. The dialog opens on \"%3\".";
            break;
        case DialogFolderAnswer::NotYet:
            text = "The %1 \"%2\" has not answered yet: its share may be slow, stopped or out of reach. The dialog "
                   "opens on \"%3\".";
            break;
        }
        *note = QCoreApplication::translate("CDesignTemplate", text)
                    .arg(notAnswering->designFolder ? QCoreApplication::translate("CDesignTemplate", "design folder")
                                                    : QCoreApplication::translate("CDesignTemplate", "folder"),
                         QDir::toNativeSeparators(notAnswering->folder), QDir::toNativeSeparators(chosen));
    }
    return chosen;
}

} // namespace

QString DesignFileDialogFolder()
{
    return designDialogFolder(nullptr);
}

bool ChooseDesignFile(const QString& title, int kind, bool save, QString* path)
{
    const QString strips = ui::loadString(775) + QStringLiteral(" (*.sst)");
    const QString headers = ui::loadString(776) + QStringLiteral(" (*.fht)");
    QStringList filters;
    ui::FileDialogRequest request;
    // Page templates are .des files: the first filter, the one a dialog opens on, shows them.
    if (kind == -1) {
        filters << ui::loadString(768) + QStringLiteral(" (*.des *.sst *.fht)") << strips << headers;
    } else if (kind == DesignKindSubjectStrip) {
        filters << strips;
        request.defaultSuffix = QStringLiteral("sst");
    } else if (kind == DesignKindFolderHeader) {
        filters << headers;
        request.defaultSuffix = QStringLiteral("fht");
    } else {
        filters << QCoreApplication::translate("CDesignTemplate", "Design templates") + QStringLiteral(" (*.des)");
        request.defaultSuffix = QStringLiteral("des");
    }
    filters << ui::loadString(576) + QStringLiteral(" (*)");
    request.save = save;
    request.title = title;
    QString note;
    request.folder = designDialogFolder(&note);
    // A folder that does not answer would hold the dialog, and the window with it, until it did.
    if (!note.isEmpty())
        ui::messageBox(note, ui::Buttons::Ok, ui::Icon::Information);
    request.filter = filters.join(QStringLiteral(";;"));
    request.overwritePrompt = save;
    request.mustExist = !save;
    // The filter chosen last time is offered again, for the run only; each list of filters
    // remembers its own, since the same index means another family in another list.
    static std::map<int, int> rememberedFilters;
    const int list = kind == -1 || kind == DesignKindSubjectStrip || kind == DesignKindFolderHeader ? kind : 0;
    int& remembered = rememberedFilters[list];
    request.filterIndex = std::clamp(remembered, 0, int(filters.size()) - 1);
    int chosenFilter = request.filterIndex;
    request.chosenFilterIndex = &chosenFilter;
    QString chosen = ui::userPrompt().chooseFile(request);
    if (chosen.isEmpty())
        return false;
    // A name given without an extension gets the family's, whichever dialog asked for it.
    if (save && !request.defaultSuffix.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
        chosen += QLatin1Char('.') + request.defaultSuffix;
    remembered = chosenFilter;
    GetSearchPaths().designFiles = QFileInfo(chosen).absolutePath();
    *path = chosen;
    return true;
}

bool ChooseDesignFileForDesign(const CDesign& design, const QString& title, bool save, QString* path)
{
    return ChooseDesignFile(title, design.GetKind(), save, path);
}

DesignTemplatePtr PromptOpenDesignFile(bool forWriting)
{
    QString path;
    if (!ChooseDesignFile(ui::loadString(562), -1, false, &path))
        return nullptr;
    try {
        return LoadDesignFile(1, path, forWriting);
    } catch (...) {
        ReportCurrentException();
        return nullptr;
    }
}

DesignTemplatePtr OpenDesignFile(int kind, bool forWriting)
{
    DesignTemplatePtr design = CreateDesignOfKind(kind);
    if (!design || !design->OpenWithDialog(forWriting))
        return nullptr;
    return design;
}

void AddDesignStrings()
{
    ui::addStrings({
        {562, "Open file"},
        {563, "Save file"},
        {576, "All Files"},
        {768, "All templates"},
        {775, "Subject strip templates"},
        {776, "Folder header templates"},
        {1400, "Unfeatured"},
    });
}

// ---------------------------------------------------------------------------------------------
// The unfeatured-subjects text of composite pages

vekImage::ImagePtr LoadImageObjectFromVariant(const vekImage::IImage& object)
{
    const com::Variant value = object.attribute(QStringLiteral("unfeatured-text"));
    if (value.isEmpty()) {
        auto text = std::make_shared<vekImage::TextObject>();
        const QString string = ui::loadString(1400) + QStringLiteral(": [@name|, ].");
        text->setText(string);
        text->setFont(0, int(string.size()), vekImage::LogFontRecord{});
        return text;
    }
    vekImage::ByteArrayStream bytes;
    if (value.vt() == com::VT_BSTR) {
        // The saved object's bytes, carried as the string's raw bytes.
        const QString& carried = value.toString();
        bytes = vekImage::ByteArrayStream(
            QByteArray(reinterpret_cast<const char*>(carried.utf16()), carried.size() * qsizetype(sizeof(char16_t))));
    } else if (value.vt() == com::VT_UNKNOWN || value.vt() == com::VT_DISPATCH) {
        // A stored object: a copy of its own, loaded as from its saved form.
        const auto stored = std::dynamic_pointer_cast<vekImage::IImage>(value.unknown());
        if (!stored)
            THROW_MY_EXCEPTION(E_NOINTERFACE);
        vekImage::saveObject(bytes, stored.get());
        bytes.seek(0, storage::SeekOrigin::Set, nullptr);
    } else {
        THROW_MY_EXCEPTION(E_NOINTERFACE);
    }
    vekImage::ImagePtr loaded;
    try {
        loaded = vekImage::loadObject(bytes);
    } catch (const ComError&) {
        THROW_MY_EXCEPTION(E_NOINTERFACE);
    }
    if (!std::dynamic_pointer_cast<vekImage::ITextObject>(loaded))
        THROW_MY_EXCEPTION(E_NOINTERFACE);
    return loaded;
}
