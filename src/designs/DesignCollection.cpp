#include "designs/DesignCollection.h"

#include "designs/CompoundLayout.h"
#include "designs/FolderWatch.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Exceptions.h"
#include "foundation/Options.h"
#include "foundation/SearchPaths.h"
#include "orders/Packs.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/RegularFile.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// A scan reads the headers it needs on this many threads at most, when it needs this many at
// least: a few files are read faster than threads start.
constexpr unsigned kReadAheadThreads = 4;
constexpr std::size_t kReadAheadLeast = 16;

// Calls `each` with every index below `count`, on a few threads, this one among them: each header
// is a file opened, a few sectors read and the file closed, and a studio's two thousand class
// designs take a good part of a job's open for one thread, which mostly waits.
void onReaders(std::size_t count, const std::function<void(std::size_t)>& each)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t at = next++; at < count; at = next++)
            each(at);
    };
    std::vector<std::thread> helpers;
    const unsigned threads = std::min(kReadAheadThreads, std::max(1u, std::thread::hardware_concurrency()));
    try {
        for (unsigned t = 1; t < threads && t < count; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers, or none: this thread reads the rest.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

QString folded(const QString& name)
{
    return name.toCaseFolded();
}

QString canonicalFolder(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return {};
    return QFile::decodeName(resolved);
}

// The path as a folder that exists, canonical; empty when it is missing or names no folder (a file,
// a named pipe, a link that leads nowhere).
QString existingFolder(const QString& path)
{
    const QString canonical = canonicalFolder(path);
    return !canonical.isEmpty() && QFileInfo(canonical).isDir() ? canonical : QString();
}

// The nearest folder above the path that exists, canonical; empty when there is none.
QString nearestExistingFolder(const QString& path)
{
    QString at = QDir::cleanPath(path);
    while (at.size() > 1) {
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
        const QString canonical = canonicalFolder(at);
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir())
            return canonical;
    }
    return {};
}

// A cause the system words as a sentence of its own ("Too many levels of symbolic links"), as
// words that follow a colon.
QString causeAfterColon(QString cause)
{
    if (cause.size() > 1 && cause[0].isUpper() && !cause[1].isUpper())
        cause[0] = cause[0].toLower();
    return cause;
}

// What the design folder a setting names is, when it is no folder that could hold templates:
// missing, something else than a folder, or a path that cannot be followed; empty for a folder.
QString folderFault(const QString& folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return QStringLiteral("The design folder \"%1\" is missing").arg(shown);
        // A link round in a circle, a folder this user may not enter.
        return QStringLiteral("The design folder \"%1\" cannot be opened: %2")
            .arg(shown, causeAfterColon(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (S_ISDIR(info.st_mode))
        return {};
    const QString what = S_ISFIFO(info.st_mode)                           ? QStringLiteral("a named pipe")
                         : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? QStringLiteral("a device")
                         : S_ISSOCK(info.st_mode)                         ? QStringLiteral("a socket")
                                                                          : QStringLiteral("a file");
    return QStringLiteral("The design folder \"%1\" is %2, not a folder").arg(shown, what);
}

std::int64_t nanoseconds(const struct timespec& time)
{
    return std::int64_t(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

DesignFileStamp stampOf(const struct stat& info)
{
    DesignFileStamp stamp;
    stamp.writeTime = nanoseconds(info.st_mtim);
    stamp.changeTime = nanoseconds(info.st_ctim);
    stamp.size = std::int64_t(info.st_size);
    stamp.device = std::uint64_t(info.st_dev);
    stamp.inode = std::uint64_t(info.st_ino);
    return stamp;
}

// Whether the file changed so shortly before now that a write in the same tick of the file
// system's clock may still follow without changing its stamp. A time far ahead of ours (a share
// whose clock runs fast) cannot be waited out and counts as settled.
bool isUnsettled(const DesignFileStamp& stamp, int settleMs)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t window = std::int64_t(settleMs) * 1000000LL;
    const std::int64_t changed = std::max(stamp.writeTime, stamp.changeTime);
    const std::int64_t age = nanoseconds(now) - changed;
    return age < window && age > -window;
}

// The file is as the record read it, as far as its stamp can tell: the same stamp, read long
// enough after the file's last change for the stamp to have caught any write since.
template <class Record>
bool stampHolds(const Record& record, const DesignFileStamp& stamp)
{
    return record.stamp == stamp && !record.unsettled;
}

// A record of the scan before a full reset that serves again without a read: its file is as it
// read it, and it was not read so soon after a change that only its digest could tell.
template <class Record>
bool reusableBefore(const Record& record, const DesignFileStamp& stamp)
{
    return stampHolds(record, stamp) && record.digest.isEmpty();
}

// The bytes of the file as one digest; empty when it cannot be read.
QByteArray digestOf(const QString& path)
{
    QFile file;
    if (!storage::openRegularFile(file, path, nullptr))
        return {};
    // The file as it is now: a share's client (kernel_cache) answers from what earlier reads got,
    // whose digest is the one the file had then. Bytes not read anew tell nothing.
    if (!storage::dropShareCache(file.handle()))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

// Whether a name in a folder is that of a file a save makes beside its target ("~", the target's
// name, a point and six letters or digits): the save's own, in the making or left by a save that
// was killed, and never a design of the collection, even once it holds a whole one. The target
// is a file of the folder, or one of the template families.
bool isMadeBeside(const QString& name, const std::set<QString>& names)
{
    constexpr qsizetype kUnique = 6;
    if (name.size() < kUnique + 3 || name.front() != QLatin1Char('~') || name[name.size() - kUnique - 1] != QLatin1Char('.'))
        return false;
    for (qsizetype i = name.size() - kUnique; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    const QString target = name.mid(1, name.size() - kUnique - 2);
    if (names.count(target))
        return true;
    const QString suffix = target.mid(target.lastIndexOf(QLatin1Char('.')) + 1);
    return target.contains(QLatin1Char('.'))
        && (suffix.compare(QLatin1String("des"), Qt::CaseInsensitive) == 0
            || suffix.compare(QLatin1String("sst"), Qt::CaseInsensitive) == 0
            || suffix.compare(QLatin1String("fht"), Qt::CaseInsensitive) == 0);
}

QString fileTitle(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

[[noreturn]] void missingName(const QString& name)
{
    throw CMyException(E_INVALIDARG, QStringLiteral("There is no design named \"%1\"").arg(name));
}

// An open on the interface thread waits at most this long for its design to be read; the waits
// that ended without it use up what opens may wait, made up again at this share of the time that
// passes: opens one after the other (a page's designs, a row of pages) wait 40 ms at most in any
// tenth of a second, and the event loop still turns within it.
constexpr std::chrono::milliseconds kOpenWait{30};
constexpr int kOpenWaitMadeUpPerCent = 10;

bool onInterfaceThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

[[noreturn]] void throwLoadError(const QString& file, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw DesignFileException(DesignFileError(file, std::current_exception()), file);
    }
}

// A design's pictures are read with it, on the thread that reads it: read where first used, they
// held the window's thread on a slow share, or for a whole stop when the share stopped between
// the open and the first page. One that fails is read again, and its error thrown, where used.
void readPictures(const DesignPtr& design)
{
    try {
        if (const auto layout = std::dynamic_pointer_cast<CDesignCompoundLayout>(design)) {
            layout->Placements();
        } else if (const auto single = std::dynamic_pointer_cast<CDesignTemplate>(design)) {
            if (single->HasVersions()) {
                single->GetFirstVersionImage(false);
                single->GetSecondVersionImage(false);
            } else {
                single->GetSingleImage(false);
            }
        }
    } catch (...) {
    }
}

DesignPtr loadAnyDesignWithPictures(const QString& file)
{
    DesignPtr design = LoadAnyDesign(file);
    readPictures(design);
    return design;
}

DesignPtr loadDesign(const QString& file)
{
    try {
        return loadAnyDesignWithPictures(file);
    } catch (...) {
        throwLoadError(file, std::current_exception());
    }
}

DesignLoadWait* g_loadWait = nullptr;

// Why a watch could not be set, in the user's words.
QString watchRefusal(int error, const QString& path)
{
    QString cause;
    if (error == ENOSPC)
        cause = QStringLiteral("the user's limit of file watches is reached (fs.inotify.max_user_watches)");
    else if (error == EMFILE)
        cause = QStringLiteral("the user's limit of file watch instances is reached (fs.inotify.max_user_instances)");
    else
        cause = causeAfterColon(QString::fromLocal8Bit(std::strerror(error)));
    return path.isEmpty() ? cause : QStringLiteral("\"%1\" is not watched, as %2").arg(QDir::toNativeSeparators(path), cause);
}

using ThreadGate = std::function<void(DesignCollection::ThreadWork)>;
std::shared_ptr<const ThreadGate>& threadGate()
{
    static std::shared_ptr<const ThreadGate> gate;
    return gate;
}

CompositePtr cloneOf(const CompositePtr& image)
{
    auto clone = std::dynamic_pointer_cast<vekImage::IComposite>(image->clone());
    if (!clone)
        THROW_MY_EXCEPTION(E_FAIL);
    return clone;
}

} // namespace

// A design read on a thread of its own for the interface thread. Shared by the collection and the
// thread: one stuck on a share that does not answer may outlive the collection.
struct DesignLoad {
    std::mutex mutex;
    std::condition_variable ended;
    DesignCollection* owner = nullptr; // null once the collection let the read go
    std::weak_ptr<DesignFileRecord> record;
    DesignFileStamp stamp;             // the record's when the read began
    std::chrono::steady_clock::time_point began;
    ThreadProgress progress;
    ShareAnswer told = ShareAnswer::Answering; // what the pages were last told of it
    // An open was told the design was not read yet (a page left out, or sized without it): the
    // pages are told when the read ends, whoever takes it.
    bool owed = false;
    bool done = false;
    DesignPtr design;
    std::exception_ptr error;
};

DesignLoadWait::DesignLoadWait(Wait wait, std::function<void()> wake)
    : m_wait(std::move(wait)), m_wake(std::move(wake)), m_outer(g_loadWait)
{
    g_loadWait = this;
}

DesignLoadWait::~DesignLoadWait() { g_loadWait = m_outer; }

const DesignLoadWait* DesignLoadWait::current() { return g_loadWait; }

// ---------------------------------------------------------------------------------------------

QString DesignPosition::GetName() const
{
    if (!m_valid)
        throw CMyException(E_HANDLE, QStringLiteral("The design cursor is not on a design"));
    if (m_kind < InOrder || m_kind > InFolder)
        THROW_MY_EXCEPTION(E_UNEXPECTED);
    return m_name;
}

// ---------------------------------------------------------------------------------------------

std::vector<DesignEntry>::iterator CDesigns::placeOf(std::uint64_t order)
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), order,
                            [](const DesignEntry& entry, std::uint64_t o) { return entry.order < o; });
}

const DesignEntry* CDesigns::byOrder(std::uint64_t order) const
{
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), order,
                                     [](const DesignEntry& entry, std::uint64_t o) { return entry.order < o; });
    return it != m_entries.end() && it->order == order ? &*it : nullptr;
}

const DesignEntry* CDesigns::find(const QString& name) const
{
    const auto it = m_byName.find(folded(name));
    return it == m_byName.end() ? nullptr : byOrder(it->second);
}

const DesignFileException* CDesigns::damaged(const QString& name) const
{
    if (!m_damaged || m_damaged->empty())
        return nullptr;
    const auto it = m_damaged->find(folded(name));
    return it == m_damaged->end() ? nullptr : it->second.get();
}

const DesignEntry& CDesigns::require(const QString& name) const
{
    const DesignEntry* entry = find(name);
    if (!entry) {
        if (const DesignFileException* damage = damaged(name))
            throw *damage;
        missingName(name);
    }
    return *entry;
}

const DesignEntry* CDesigns::FindByKey(const QString& key) const
{
    if (key.isEmpty())
        return nullptr;
    for (const DesignEntry& entry : m_entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

DesignPtr CDesigns::open(const DesignEntry& entry)
{
    if (!entry.record)
        throw CMyException(E_POINTER, QStringLiteral("The design \"%1\" has no file record").arg(entry.name));
    DesignFileRecord& record = *entry.record;
    if (!record.design) {
        // Where the interface thread's opener can wait for it (the preview, a print run), the
        // design is read on a thread of its own: its file may be on a share that does not answer.
        // Other threads, and other openers, read it here.
        if (m_collection && onInterfaceThread())
            record.design = m_collection->openOnThread(entry.record, entry.file);
        else
            record.design = loadDesign(entry.file);
        if (!record.design)
            throw CMyException(E_POINTER, QStringLiteral("The design \"%1\" cannot be opened").arg(QDir::toNativeSeparators(entry.file)));
    }
    return record.design;
}

DesignPtr CDesigns::FindDesign(const QString& name)
{
    return open(require(name));
}

CompositePtr CDesigns::GetDesign(const QString& name)
{
    const CompositePtr image = FindDesign(name)->GetImage(false);
    if (!image)
        THROW_MY_EXCEPTION(E_FAIL);
    return cloneOf(image);
}

CompositePtr CDesigns::GetDesignFor(const QString& name, bool first)
{
    const DesignPtr design = FindDesign(name);
    const CompositePtr image = !design->HasVersions() ? design->GetImage(false)
                               : first               ? design->GetFirstVersionImage(false)
                                                     : design->GetSecondVersionImage(false);
    if (!image)
        THROW_MY_EXCEPTION(E_FAIL);
    return cloneOf(image);
}

CompositePtr CDesigns::GetDesignByKey(const QString& key)
{
    const DesignEntry* entry = FindByKey(key);
    if (!entry)
        throw CMyException(E_INVALIDARG, QStringLiteral("There is no design with the key \"%1\"").arg(key));
    const CompositePtr image = open(*entry)->GetImage(false);
    if (!image)
        THROW_MY_EXCEPTION(E_FAIL);
    return cloneOf(image);
}

bool CDesigns::IsDesignUsable(const QString& name)
{
    return FindDesign(name)->KindConstantBool();
}

DesignArrival CDesigns::Arrival(const QString& name)
{
    if (name.isEmpty())
        return DesignArrival::Absent;
    const DesignEntry* entry = find(name);
    if (m_collection && m_collection->scanComing(entry != nullptr)) {
        m_collection->m_arrivalOwed = true;
        return DesignArrival::Coming;
    }
    if (!entry)
        return damaged(name) ? DesignArrival::Refused : DesignArrival::Absent;
    if (entry->record && entry->record->loading && !entry->record->design) {
        const std::shared_ptr<DesignLoad>& load = entry->record->loading;
        // A read of the file as it was before a scan found it changed is not this one's.
        if (load->stamp == entry->record->stamp) {
            const std::lock_guard lock(load->mutex);
            if (!load->done) {
                load->owed = true;
                return DesignArrival::Coming;
            }
            if (load->error)
                return DesignArrival::Refused;
        }
    }
    return DesignArrival::Here;
}

DesignArrival CDesigns::AwaitArrival(const QString& name)
{
    DesignArrival arrival = Arrival(name);
    const DesignLoadWait* const scope = DesignLoadWait::current();
    if (arrival != DesignArrival::Coming || !scope || scope->brief())
        return arrival;
    // A scan the hold of a print run kept back is what the run waits for: taken now.
    if (m_collection && m_collection->scanComing(false))
        m_collection->LookAgainIfFoldersChanged();
    scope->wait(QString(), name, [&] { return (arrival = Arrival(name)) != DesignArrival::Coming; });
    return arrival;
}

QString CDesigns::GetDescription(const QString& name) const
{
    return require(name).description;
}

QString CDesigns::GetKey(const QString& name) const
{
    return require(name).key;
}

QString CDesigns::GetPriceCode(const QString& name) const
{
    return require(name).priceCode;
}

QString CDesigns::GetSizeCode(const QString& name) const
{
    return require(name).sizeCode;
}

std::uint8_t CDesigns::GetFlag(const QString& name) const
{
    const DesignEntry* entry = name.isEmpty() ? nullptr : find(name);
    return entry ? entry->flag : 0;
}

QStringList CDesigns::Names() const
{
    QStringList names;
    for (const DesignEntry& entry : m_entries)
        names << entry.name;
    return names;
}

DesignPosition CDesigns::positionAt(std::size_t index) const
{
    DesignPosition position;
    position.m_kind = DesignPosition::InOrder;
    if (index >= m_entries.size())
        return position;
    const DesignEntry& entry = m_entries[index];
    position.m_valid = true;
    position.m_order = entry.order;
    position.m_name = entry.name;
    return position;
}

DesignPosition CDesigns::positionAt(int kind, const QString& key, const std::set<IndexKey>::const_iterator& it) const
{
    DesignPosition position;
    position.m_kind = kind;
    position.m_key = key;
    const std::set<IndexKey>& index = kind == DesignPosition::InFolder ? m_byFolder : m_byDescription;
    if (it == index.end() || (kind == DesignPosition::InFolder && it->first != key))
        return position;
    const DesignEntry* entry = byOrder(it->second);
    if (!entry)
        return position;
    position.m_valid = true;
    position.m_order = it->second;
    position.m_indexText = it->first;
    position.m_name = entry->name;
    return position;
}

DesignPosition CDesigns::GetPosition(int kind) const
{
    switch (kind) {
    case DesignPosition::InOrder:
        return positionAt(0);
    case DesignPosition::ByDescription:
        return positionAt(kind, {}, m_byDescription.begin());
    default:
        THROW_MY_EXCEPTION(E_UNEXPECTED);
    }
}

DesignPosition CDesigns::FindPosition(const QString& folder) const
{
    const QString key = folded(folder);
    return positionAt(DesignPosition::InFolder, key, m_byFolder.lower_bound({key, 0}));
}

void CDesigns::GetNext(DesignPosition& position) const
{
    if (!position.m_valid)
        throw CMyException(E_INVALIDARG, QStringLiteral("The design cursor is past the end"));
    switch (position.m_kind) {
    case DesignPosition::InOrder: {
        const auto it = std::upper_bound(m_entries.begin(), m_entries.end(), position.m_order,
                                         [](std::uint64_t o, const DesignEntry& entry) { return o < entry.order; });
        position = positionAt(std::size_t(it - m_entries.begin()));
        return;
    }
    case DesignPosition::ByDescription:
        position =
            positionAt(position.m_kind, {}, m_byDescription.upper_bound({position.m_indexText, position.m_order}));
        return;
    case DesignPosition::InFolder: {
        const QString key = position.m_key;
        position = positionAt(position.m_kind, key, m_byFolder.upper_bound({position.m_indexText, position.m_order}));
        return;
    }
    default:
        THROW_MY_EXCEPTION(E_UNEXPECTED);
    }
}

const DesignEntry* CDesigns::EntryAt(const DesignPosition& position) const
{
    if (!position.m_valid)
        return nullptr;
    const DesignEntry* entry = byOrder(position.m_order);
    return entry && entry->name == position.m_name ? entry : nullptr;
}

void CDesigns::index(const DesignEntry& entry)
{
    m_byName.emplace(folded(entry.name), entry.order);
    m_byFolder.emplace(folded(entry.folder), entry.order);
    m_byDescription.emplace(folded(entry.description), entry.order);
}

void CDesigns::unindex(const DesignEntry& entry)
{
    m_byName.erase(folded(entry.name));
    m_byFolder.erase({folded(entry.folder), entry.order});
    m_byDescription.erase({folded(entry.description), entry.order});
}

bool CDesigns::Add(const DesignEntry& given)
{
    const auto named = m_byName.find(folded(given.name));
    if (named != m_byName.end()) {
        const auto place = placeOf(named->second);
        // The first file registered under a name keeps it.
        if (place == m_entries.end() || place->order != named->second || place->file != given.file)
            return false;
        DesignEntry* held = &*place;
        unindex(*held);
        const std::uint64_t order = held->order;
        const std::shared_ptr<DesignFileRecord> oldRecord = held->record;
        *held = given;
        held->order = order;
        if (oldRecord && oldRecord != held->record)
            oldRecord->design.reset();
        if (held->record)
            held->record->design.reset();
        index(*held);
        return true;
    }
    DesignEntry entry = given;
    entry.order = entry.record ? entry.record->order : m_nextOrder;
    if (byOrder(entry.order))
        entry.order = m_nextOrder;
    m_nextOrder = std::max(m_nextOrder, entry.order + 1);
    index(entry);
    const auto place = placeOf(entry.order);
    m_entries.insert(place, std::move(entry));
    return true;
}

bool CDesigns::Remove(const QString& name)
{
    const auto named = m_byName.find(folded(name));
    if (named == m_byName.end())
        return false;
    const std::uint64_t order = named->second;
    const auto it = placeOf(order);
    if (it == m_entries.end() || it->order != order) {
        m_byName.erase(named);
        return false;
    }
    unindex(*it);
    if (it->record)
        it->record->design.reset();
    m_entries.erase(it);
    return true;
}

void CDesigns::RemoveAll()
{
    m_entries.clear();
    m_byName.clear();
    m_byFolder.clear();
    m_byDescription.clear();
}

// ---------------------------------------------------------------------------------------------

DesignCollection::DesignCollection()
{
    for (CDesigns* designs : {&m_packLayouts, &m_packPlates, &m_plates1, &m_plates2})
        designs->m_damaged = &m_damaged;
    for (CDesigns& family : m_families)
        family.m_damaged = &m_damaged;
    for (CDesigns* designs : {&m_packLayouts, &m_packPlates, &m_plates1, &m_plates2})
        designs->m_collection = this;
    for (CDesigns& family : m_families)
        family.m_collection = this;
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(50);
    // The scan after the settle time compares the files the last one read too early. A change
    // kept while rescans were held waits for its holder, as the watcher's own do.
    m_settle.setSingleShot(true);
    QObject::connect(&m_settle, &QTimer::timeout, &m_debounce, [this] {
        if (!m_rescanWaiting)
            m_debounce.start();
    });
    // A look or read that waits on a share is seen by its thread's progress, not by a time of its
    // own: a slow share's calls return.
    m_lookProgress.setInterval(1000);
    QObject::connect(&m_lookProgress, &QTimer::timeout, &m_debounce, [this] { checkLookProgress(); });
    m_loadProgress.setInterval(1000);
    QObject::connect(&m_loadProgress, &QTimer::timeout, &m_debounce, [this] { checkLoadProgress(); });
    QObject::connect(&m_debounce, &QTimer::timeout, [this] {
        if (m_rescanHold && m_rescanHold()) {
            // The change is kept, not lost, and nothing wakes the program until the hold ends.
            m_rescanWaiting = true;
            return;
        }
        // The scan lists the design folders on this thread: it follows a look that found them
        // answering, so that a share that stopped answering (a change elsewhere, or a file of
        // its own settling, asked for the scan) keeps the look waiting, not the window.
        RescanWhenAnswering(false);
    });
}

void DesignCollection::ResumeHeldRescan()
{
    if ((!m_rescanWaiting && !m_announceWaiting) || (m_rescanHold && m_rescanHold()))
        return;
    if (std::exchange(m_announceWaiting, false))
        notifyIfChanged(true);
    // The change may be a look's, watching or not.
    if (std::exchange(m_rescanWaiting, false))
        m_debounce.start();
}

bool DesignCollection::folderStampOf(const QString& folder, FolderStamp* stamp)
{
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    *stamp = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), nanoseconds(info.st_mtim)};
    return true;
}

void DesignCollection::stepAt(LookState* state, const QString& named, const QString& folder)
{
    if (!state)
        return;
    const std::lock_guard lock(state->mutex);
    if (!named.isEmpty()) {
        state->at = named;
        state->folder = folder.isEmpty() ? named : folder;
    }
    ++state->steps;
}

bool DesignCollection::absentFolderMoved(const std::vector<AbsentFolder>& absent, LookState* state)
{
    for (const AbsentFolder& folder : absent) {
        stepAt(state, folder.folder);
        if (!existingFolder(folder.folder).isEmpty())
            return true;
        const QString nearest = nearestExistingFolder(folder.folder);
        if (nearest != folder.nearest)
            return true;
        // The same path may name another folder: a share mounted onto it, or unmounted.
        FolderStamp now;
        if (!nearest.isEmpty() && (!folderStampOf(nearest, &now) || !now.sameFolder(folder.nearestStamp)))
            return true;
    }
    return false;
}

DesignCollection::LookAnswer DesignCollection::lookAt(const FolderLook& look, LookState& state)
{
    const auto step = [&state](const QString& named) { stepAt(&state, named); };
    LookAnswer answer;
    for (const QString& folder : look.folders) {
        step(folder);
        answer.faults[folder] = folderFault(folder);
    }
    if (absentFolderMoved(look.absent, &state)) {
        answer.changed = true;
        return answer;
    }
    // A share mounted onto a folder, or onto one above it, makes its path name another folder; a
    // file made, removed or renamed in it changes its write time.
    for (const auto& [folder, stamp] : look.stamps) {
        const auto named = look.named.find(folder);
        stepAt(&state, named == look.named.end() ? folder : named->second, folder);
        FolderStamp now;
        if (!folderStampOf(folder, &now) || !(now == stamp)) {
            answer.changed = true;
            break;
        }
    }
    return answer;
}

DesignCollection::FolderLook DesignCollection::folderLook() const
{
    FolderLook look;
    look.absent = m_absent;
    look.stamps = m_folderStamps;
    look.named = m_folderNamed;
    if (!m_templateFolder.isEmpty())
        look.folders << m_templateFolder;
    look.folders << searchFolders();
    return look;
}

void DesignCollection::askLook(bool asked)
{
    if (asked) {
        // What needs a design now does not wait for a hold to end: a scan waiting or under way is
        // taken when it ends, and one whose findings a hold kept back runs again now.
        m_scanAsked = m_scanAsked || m_scanWanted || m_findingsHeld;
        m_scanWanted = m_scanWanted || m_findingsHeld;
        if (m_look && m_lookIsScan)
            m_lookAsked = true;
    }
    if (m_look) {
        // The look under way may wait on a share for as long as it does not answer: a second
        // would only wait beside it. One follows it, from what the folders are then.
        m_lookAgain = true;
        m_lookAskedNext = m_lookAskedNext || asked;
        return;
    }
    auto state = std::make_shared<LookState>();
    state->owner = this;
    const std::uint64_t scan = m_scans;
    // A scan wanted lists every folder: it is the look.
    std::shared_ptr<ScanInput> input;
    if (m_scanWanted)
        input = std::make_shared<ScanInput>(scanInput(m_resetWaiting));
    try {
        std::thread([state, look = input ? FolderLook() : folderLook(), input, scan,
                     gate = input ? threadGate() : nullptr]() mutable {
            state->progress.begin();
            if (gate)
                (*gate)(ThreadWork::Scan);
            LookAnswer answer;
            try {
                if (input)
                    answer.findings = std::make_shared<ScanFindings>(gather(*input, state.get()));
                else
                    answer = lookAt(look, *state);
            } catch (...) {
                // Out of memory: a look takes the folders as changed; a scan keeps the designs as
                // they were.
                answer.changed = true;
                answer.failed = input != nullptr;
            }
            // What the scan was given goes with this thread: the read-ahead's wait among it.
            input.reset();
            const std::lock_guard lock(state->mutex);
            state->done = true;
            if (DesignCollection* owner = state->owner)
                QMetaObject::invokeMethod(
                    &owner->m_debounce, [owner, state, scan, answer] { owner->takeLookAnswer(state, scan, answer); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: the next look or scan asked for tries again.
        if (input && input->readAhead.valid())
            m_readAheadTask = std::move(input->readAhead);
        return;
    }
    m_look = std::move(state);
    m_lookIsScan = input != nullptr;
    m_lookIsReset = input && input->fullReset;
    m_lookAsked = asked || (input && m_scanAsked);
    m_lookAgain = false;
    if (input) {
        m_findingsHeld = false;
        m_scanWanted = false;
        m_scanAsked = false;
        m_resetWaiting = false;
    }
    m_lookSteps = 0;
    m_lookProgress.start();
}

void DesignCollection::RescanWhenAnswering(bool fullReset, bool asked)
{
    m_resetWaiting = m_resetWaiting || fullReset;
    m_scanWanted = true;
    m_scanAsked = m_scanAsked || asked;
    askLook(asked);
}

void DesignCollection::dropLook()
{
    m_lookProgress.stop();
    m_lookAgain = false;
    m_lookAsked = false;
    m_lookAskedNext = false;
    m_lookIsScan = false;
    m_lookIsReset = false;
    m_findingsHeld = false;
    m_scanWanted = false;
    m_scanAsked = false;
    m_resetWaiting = false;
    m_notAnswering.clear();
    m_notAnsweringAt.clear();
    m_answeringSlowly.clear();
    if (!m_look)
        return;
    // A thread still waiting on a share keeps what it holds and tells nobody once it ends.
    const std::lock_guard lock(m_look->mutex);
    m_look->owner = nullptr;
    m_look.reset();
}

void DesignCollection::takeLookAnswer(const std::shared_ptr<LookState>& state, std::uint64_t scan,
                                      const LookAnswer& answer)
{
    if (state != m_look)
        return;
    m_look.reset();
    m_lookProgress.stop();
    m_lookIsScan = false;
    m_lookIsReset = false;
    const bool asked = std::exchange(m_lookAsked, false);
    bool noteChanged = !std::exchange(m_notAnswering, QString()).isEmpty();
    m_notAnsweringAt.clear();
    noteChanged = !std::exchange(m_answeringSlowly, QString()).isEmpty() || noteChanged;
    const bool held = m_rescanHold && m_rescanHold() && !asked;
    if (answer.findings) {
        ScanFindings& found = *answer.findings;
        if (found.scan != m_scans) {
            // A scan here since this one began listed the folders afresh: its findings stand.
            takeWatches(found, false);
        } else if (held) {
            // A change the watcher or the mounts told of waits for a hold to end (a print run);
            // a scan asked for by what needs a design (the run's own) is taken at once, and the
            // pages hear of it once the hold has ended.
            takeWatches(found, false);
            m_rescanWaiting = true;
            m_findingsHeld = true;
            m_resetWaiting = m_resetWaiting || found.fullReset;
        } else {
            // A scan of other folders (the options', a job's) may change what the note says of
            // them without changing a design.
            const auto faultsBefore = m_folderFaults;
            if (apply(found))
                noteChanged = true;
            noteChanged = noteChanged || m_folderFaults != faultsBefore;
        }
    } else if (answer.failed) {
        qWarning("The design folders could not be scanned: out of memory");
    } else {
        for (const auto& [folder, fault] : answer.faults) {
            QString& kept = m_folderFaults[folder];
            noteChanged = noteChanged || kept != fault;
            kept = fault;
        }
        // A scan since the look began listed the folders afresh: what the look found changed was
        // measured against an older listing.
        if (answer.changed && scan == m_scans) {
            if (held) {
                m_rescanWaiting = true;
            } else {
                m_scanWanted = true;
                m_scanAsked = m_scanAsked || asked;
            }
        }
    }
    // A scan wanted starts now, and stands for a look asked meanwhile.
    if (m_scanWanted || std::exchange(m_lookAgain, false))
        askLook(std::exchange(m_lookAskedNext, false));
    // Whoever was told a design is coming hears that it came, whether or not the scan changed it.
    if (m_arrivalOwed && !scanComing(false)) {
        m_arrivalOwed = false;
        noteChanged = true;
    }
    if (noteChanged)
        announce();
}

bool DesignCollection::scanComing(bool listed) const
{
    const bool underWay = m_look && m_lookIsScan;
    const bool waiting = m_scanWanted || m_findingsHeld;
    if (!listed)
        return underWay || waiting;
    return (underWay && m_lookIsReset) || (waiting && m_resetWaiting);
}

void DesignCollection::checkLookProgress()
{
    if (!m_look) {
        m_lookProgress.stop();
        return;
    }
    QString at, folder;
    std::uint64_t steps = 0;
    {
        const std::lock_guard lock(m_look->mutex);
        // Its answer waits for the event loop: the share answered.
        if (m_look->done)
            return;
        at = m_look->at;
        folder = m_look->folder;
        steps = m_look->steps;
    }
    const auto now = std::chrono::steady_clock::now();
    // A step made is progress too, where the kernel's counts cannot be read.
    if (steps != std::exchange(m_lookSteps, steps))
        m_look->progress.gotOn(now);
    // A share whose calls return, however slowly, answers: it does not answer once none has for a
    // while.
    const ShareAnswer answer = shareAnswerOf(m_look->progress, now);
    QString notAnswering, slowly;
    if (answer == ShareAnswer::NotAnswering)
        notAnswering = at;
    else if (answer == ShareAnswer::Slowly)
        slowly = at;
    const QString notAnsweringAt = notAnswering.isEmpty() ? QString() : folderWaitedOn(notAnswering, folder);
    if (notAnswering == m_notAnswering && notAnsweringAt == m_notAnsweringAt && slowly == m_answeringSlowly)
        return;
    if (!notAnswering.isEmpty() && notAnsweringAt != m_notAnsweringAt)
        qWarning("The design folder %s does not answer", qPrintable(QDir::toNativeSeparators(notAnsweringAt)));
    m_notAnswering = notAnswering;
    m_notAnsweringAt = notAnsweringAt;
    m_answeringSlowly = slowly;
    announce();
}

void DesignCollection::checkLoadProgress()
{
    // A page told that its design is being read is told again when its read turns out slow, or
    // stopped, or answering again.
    bool changed = false;
    bool underWay = false;
    const auto now = std::chrono::steady_clock::now();
    for (const std::shared_ptr<DesignLoad>& load : m_loads) {
        {
            const std::lock_guard lock(load->mutex);
            if (load->done)
                continue;
        }
        underWay = true;
        const ShareAnswer answer = shareAnswerOf(load->progress, now);
        if (answer != std::exchange(load->told, answer) && load->owed)
            changed = true;
    }
    if (!underWay)
        m_loadProgress.stop();
    if (changed)
        announce();
}

void DesignCollection::announce()
{
    if (m_rescanHold && m_rescanHold()) {
        m_announceWaiting = true;
        return;
    }
    DesignsChange event;
    GetApplicationEventSource().Fire(&event);
}

namespace {

// Whether a link that leads nowhere (yet) stands on the way to a missing folder: a share mounted
// anywhere may be what it leads to.
bool linkLeadsNowhereOnTheWay(const QString& path)
{
    QString at = QDir::cleanPath(path);
    while (at.size() > 1) {
        const QByteArray name = QFile::encodeName(at);
        struct stat info;
        if (::lstat(name.constData(), &info) == 0)
            return S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) != 0;
        // A folder that cannot be looked into may hold anything.
        if (errno != ENOENT && errno != ENOTDIR)
            return true;
        at = QFileInfo(at).path();
    }
    return false;
}

// Whether a mount at `point` changes what the folder's path leads to: a mount onto it, onto a
// folder above it or onto one below it.
bool mountConcerns(const QString& point, const QString& folder)
{
    if (point == folder || point == QLatin1String("/") || folder == QLatin1String("/"))
        return true;
    const auto below = [](const QString& path, const QString& above) {
        return path.size() > above.size() && path.startsWith(above) && path.at(above.size()) == QLatin1Char('/');
    };
    return below(folder, point) || below(point, folder);
}

} // namespace

void DesignCollection::onMountsChanged()
{
    if (!m_watch)
        return;
    ++m_mountChanges;
    // Most changes of the table are other file systems' (containers, an automounter, a phone): a
    // look at the folders only for a mount that came or went onto, above or below one of ours,
    // and a rescan only when the look finds a folder of ours not the one the last scan listed. The
    // rescan waits as the watcher's own do.
    const QByteArray mounts = readMountTable();
    const bool concerns = mounts.isEmpty() || m_mounts.isEmpty()
        || mountsConcernFolders(storage::mountPointsChanged(m_mounts, mounts));
    m_mounts = mounts;
    if (!concerns)
        return;
    ++m_mountLooks;
    askLook(false);
}

bool DesignCollection::mountsConcernFolders(const QStringList& points) const
{
    if (points.isEmpty())
        return false;
    // A scan under way or coming may list folders (through links) the last one did not: a look
    // follows it.
    if (m_scanWanted || (m_look && m_lookIsScan))
        return true;
    QStringList folders = searchFolders();
    if (!m_templateFolder.isEmpty())
        folders << m_templateFolder;
    for (QString& folder : folders)
        folder = QDir::cleanPath(folder);
    for (const auto& [folder, stamp] : m_folderStamps)
        folders << folder;
    for (const AbsentFolder& absent : m_absent) {
        if (absent.throughLink)
            return true;
        folders << QDir::cleanPath(absent.folder);
        if (!absent.nearest.isEmpty())
            folders << absent.nearest;
    }
    return std::any_of(points.begin(), points.end(), [&folders](const QString& point) {
        return std::any_of(folders.begin(), folders.end(),
                           [&point](const QString& folder) { return mountConcerns(point, folder); });
    });
}

QByteArray DesignCollection::readMountTable() const
{
    // Read through the descriptor the notifier polls: the kernel's table, never a file system's.
    QByteArray table;
    if (m_mountTableFd < 0 || ::lseek(m_mountTableFd, 0, SEEK_SET) != 0)
        return table;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_mountTableFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            return table;
        table.append(buffer, qsizetype(got));
    }
}

bool DesignCollection::IsMountTableWatch(const QObject* object) const
{
    return object && object == m_mountTable.get();
}

void DesignCollection::LookAgainIfFoldersChanged()
{
    const DesignLoadWait* const scope = DesignLoadWait::current();
    // A page a view draws (within a brief wait) asks none: the view looks on a cadence of its own.
    // A look that meets a slow share tells the pages so, and their making again would otherwise
    // ask the next look, one after another for as long as the share is slow.
    if (scope && scope->brief())
        return;
    askLook(true);
    // A print run looks at no folder before it starts: the first of its pages that misses a
    // design waits here for the look, and the scan it may bring, with the run's windows answering.
    if (scope && !scope->brief() && onInterfaceThread() && !scope->lookedAgain())
        scope->wait(QString(), QString(), [this] { return !IsLookingAgain(); });
}

// Shared by the collection and the thread that checks: one stuck on a share that does not answer
// may outlive the collection.
struct DesignCollection::FileCheck {
    std::mutex mutex;
    DesignCollection* owner = nullptr; // null once the collection let the check go
    QString at;                        // the design folder named of the file looked at
    QString folder;                    // that file's folder
};

QString DesignCollection::FolderBeingChecked() const
{
    if (!m_fileCheck)
        return QString();
    QString at, folder;
    {
        const std::lock_guard lock(m_fileCheck->mutex);
        at = m_fileCheck->at;
        folder = m_fileCheck->folder;
    }
    return folderWaitedOn(at, folder);
}

QString DesignCollection::FolderBeingLookedAt() const
{
    if (!m_look)
        return QString();
    QString at, folder;
    {
        const std::lock_guard lock(m_look->mutex);
        at = m_look->at;
        folder = m_look->folder;
    }
    return folderWaitedOn(at, folder);
}

void DesignCollection::CheckDesignFilesInUse(bool asked, std::function<void()> wake)
{
    if (m_fileCheck) {
        // The check under way may wait on a share: one follows it, of the designs open then.
        m_fileCheckAgain = true;
        m_fileCheckAskedNext = m_fileCheckAskedNext || asked;
        if (wake)
            m_fileCheckWakeNext = std::move(wake);
        return;
    }
    startFileCheck(asked, std::move(wake));
}

void DesignCollection::startFileCheck(bool asked, std::function<void()> wake)
{
    struct InUse {
        QString path;
        QString folder;
        KnownFile known;
        QString named;
    };
    std::vector<InUse> inUse;
    for (const auto& [path, record] : m_files)
        if (record->design)
            inUse.push_back({path, record->folder, KnownFile{record->stamp, record->unsettled, record->digest, true},
                             designFolderOf(path)});
    if (inUse.empty()) {
        // Nothing open: every design the next page asks for is read as its file is then.
        if (wake)
            wake();
        return;
    }
    auto check = std::make_shared<FileCheck>();
    check->owner = this;
    const int settleMs = m_settleMs;
    const auto checkFiles = [settleMs](FileCheck& into, const std::vector<InUse>& inUse) {
        FileCheckAnswer answer;
        ScanInput input;
        input.settleMs = settleMs;
        try {
            for (const auto& [path, folder, known, named] : inUse) {
                {
                    const std::lock_guard lock(into.mutex);
                    into.at = named;
                    into.folder = path.left(path.lastIndexOf(QLatin1Char('/')));
                }
                struct stat info;
                if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
                    // Only a file gone for certain leaves; a share's error is the next scan's.
                    if (errno == ENOENT || errno == ENOTDIR)
                        answer.gone.push_back({path, known});
                    else
                        answer.other = true;
                    continue;
                }
                if (!S_ISREG(info.st_mode)) {
                    answer.other = true;
                    continue;
                }
                answer.listed.push_back({path, folder, stampOf(info), {}, {}});
                answer.checked.push_back(known);
                input.known.emplace(path, known);
            }
            ScanFindings found;
            found.listed = answer.listed;
            // A file whose stamp holds is passed over; one changed is read as a scan reads it.
            readFiles(input, found, nullptr);
            answer.reads = std::move(found.reads);
        } catch (...) {
            // Out of memory: the next scan compares the files.
            answer = FileCheckAnswer();
            answer.other = true;
        }
        return answer;
    };
    // A print waits for the check: where every file lies on a local disk it is made here, where a
    // thread and the event loop's turn to take its answer cost a print more than the look itself.
    const auto onLocalDisks = [](const std::vector<InUse>& files) {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray mounts = table.readAll();
        return !storage::anyMayStopAnswering(mounts) || std::none_of(files.begin(), files.end(), [&](const InUse& file) {
                   return storage::mayStopAnswering(mounts, file.path);
               });
    };
    if (asked && onLocalDisks(inUse)) {
        m_fileCheck = check;
        m_fileCheckAsked = asked;
        FileCheckAnswer answer = checkFiles(*check, inUse);
        takeFileCheck(check, answer);
        if (wake)
            wake();
        return;
    }
    try {
        std::thread([check, checkFiles, inUse = std::move(inUse), wake] {
            FileCheckAnswer answer = checkFiles(*check, inUse);
            {
                const std::lock_guard lock(check->mutex);
                if (DesignCollection* owner = check->owner)
                    QMetaObject::invokeMethod(
                        &owner->m_debounce,
                        [owner, check, answer = std::move(answer)]() mutable { owner->takeFileCheck(check, answer); },
                        Qt::QueuedConnection);
            }
            if (wake)
                wake();
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: the designs stay as they are, and the next check tries again.
        if (wake)
            wake();
        return;
    }
    m_fileCheck = std::move(check);
    m_fileCheckAsked = asked;
}

void DesignCollection::takeFileCheck(const std::shared_ptr<FileCheck>& check, FileCheckAnswer& answer)
{
    if (check != m_fileCheck)
        return;
    m_fileCheck.reset();
    const bool asked = std::exchange(m_fileCheckAsked, false);
    const auto stillHeld = [this](const QString& path, const KnownFile& known) -> std::shared_ptr<DesignFileRecord> {
        // A scan since may have taken the file anew: what it found stands.
        const auto it = m_files.find(path);
        if (it == m_files.end() || !(it->second->stamp == known.stamp) || it->second->unsettled != known.unsettled
            || it->second->digest != known.digest)
            return nullptr;
        return it->second;
    };
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < answer.listed.size(); ++i)
        if (!stampHolds(answer.checked[i], answer.listed[i].stamp) && stillHeld(answer.listed[i].path, answer.checked[i]))
            changed.push_back(i);
    std::erase_if(answer.gone, [&](const auto& gone) { return !stillHeld(gone.first, gone.second); });
    if (answer.other)
        RescanWhenAnswering(false);
    if (!changed.empty() || !answer.gone.empty()) {
        if (m_rescanHold && m_rescanHold() && !asked) {
            // The catalog does not change under code that holds it: the scan after the hold finds
            // the same changes.
            m_rescanWaiting = true;
        } else {
            m_changed = false;
            const bool unsettledBefore = std::exchange(m_unsettled, false);
            for (std::size_t i : changed)
                registerFile(answer.listed[i], answer.reads[i]);
            for (const auto& [path, known] : answer.gone) {
                const auto it = m_files.find(path);
                m_changed = m_changed || it->second->kind >= 0;
                m_files.erase(it);
                forgetWatch(path);
            }
            if (m_changed)
                refile();
            indexDamage();
            if (m_unsettled && m_watch && !m_settle.isActive())
                m_settle.start(m_settleMs);
            m_unsettled = m_unsettled || unsettledBefore;
            if (m_changed)
                announce();
        }
    }
    if (std::exchange(m_fileCheckAgain, false))
        startFileCheck(std::exchange(m_fileCheckAskedNext, false), std::exchange(m_fileCheckWakeNext, {}));
}

void DesignCollection::dropFileCheck()
{
    m_fileCheckAgain = false;
    m_fileCheckAsked = false;
    m_fileCheckAskedNext = false;
    m_fileCheckWakeNext = {};
    if (!m_fileCheck)
        return;
    const std::lock_guard lock(m_fileCheck->mutex);
    m_fileCheck->owner = nullptr;
    m_fileCheck.reset();
}

void DesignCollection::tellWatchRefused(const QString& cause)
{
    if (!m_watchRefused.isEmpty())
        return;
    m_watchRefused = QStringLiteral("Changes to the design files cannot be watched: %1. A template changed or removed "
                                    "is seen when the preview shows it or a print uses it")
                         .arg(cause);
    qWarning("%s", qPrintable(m_watchRefused));
    // Told from the event loop, once the collection has taken what the scan found.
    QTimer::singleShot(0, &m_debounce, [text = m_watchRefused + QLatin1Char('.')] {
        ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
    });
}

QString DesignCollection::FolderFault(const QString& folder) const
{
    const auto found = m_folderFaults.find(folder);
    return found == m_folderFaults.end() ? QString() : found->second;
}

QString DesignCollection::ScannedFolder(const QString& folder) const
{
    const auto found = m_namedCanonical.find(folder);
    return found == m_namedCanonical.end() ? QString() : found->second;
}

DesignPtr DesignCollection::openOnThread(const std::shared_ptr<DesignFileRecord>& record, const QString& file)
{
    std::shared_ptr<DesignLoad> load = record->loading;
    // A read of the file as it was before a scan found it changed is not this one's.
    if (load && !(load->stamp == record->stamp))
        load.reset();
    const DesignLoadWait* const scope = DesignLoadWait::current();
    if (!load && !scope)
        return loadDesign(file);
    if (!load) {
        load = std::make_shared<DesignLoad>();
        load->owner = this;
        load->record = record;
        load->stamp = record->stamp;
        load->began = std::chrono::steady_clock::now();
        try {
            std::thread([load, file, wake = scope->wake(), gate = threadGate()] {
                load->progress.begin();
                if (gate)
                    (*gate)(ThreadWork::Read);
                DesignPtr design;
                std::exception_ptr error;
                try {
                    design = loadAnyDesignWithPictures(file);
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard lock(load->mutex);
                load->design = std::move(design);
                load->error = error;
                load->done = true;
                load->ended.notify_all();
                if (DesignCollection* owner = load->owner)
                    QMetaObject::invokeMethod(
                        &owner->m_debounce, [owner, load] { owner->takeDesignLoad(load); }, Qt::QueuedConnection);
                if (wake)
                    wake();
            }).detach();
        } catch (const std::system_error&) {
            // No thread for it: read here, as on any other thread.
            return loadDesign(file);
        }
        ++m_loadsStarted;
        record->loading = load;
        m_loads.push_back(load);
    }
    const auto ended = [&load] {
        const std::lock_guard lock(load->mutex);
        return load->done;
    };
    if (!scope) {
        // A read the preview started: waited for, as a read of this open's own would be.
        std::unique_lock lock(load->mutex);
        load->ended.wait(lock, [&load] { return load->done; });
    } else if (!scope->brief()) {
        if (!scope->wait(folderWaitedOn(designFolderOf(file), QFileInfo(file).absolutePath()), file, ended))
            throw CMyException(E_ABORT, QStringLiteral("The wait for the design file \"%1\" was given up")
                                            .arg(QDir::toNativeSeparators(file)));
    } else {
        const auto now = std::chrono::steady_clock::now();
        m_openWaitLeft = std::min<std::chrono::steady_clock::duration>(
            kOpenWait, m_openWaitLeft + (now - m_openWaitMadeUp) * kOpenWaitMadeUpPerCent / 100);
        m_openWaitMadeUp = now;
        std::unique_lock lock(load->mutex);
        if (!load->ended.wait_for(lock, m_openWaitLeft, [&load] { return load->done; })) {
            lock.unlock();
            m_openWaitLeft = {};
            ++m_opensNotReady;
            load->owed = true;
            // A read that is merely slow is not a share that does not answer: that is said once a
            // look found the folder not answering, or the read has not got on for a while.
            const QString folder = designFolderOf(file);
            load->told = shareAnswerOf(load->progress);
            if (!m_loadProgress.isActive())
                m_loadProgress.start();
            const auto waitedOn = [&] {
                return QDir::toNativeSeparators(folderWaitedOn(folder, QFileInfo(file).absolutePath()));
            };
            if (m_notAnswering == folder || load->told == ShareAnswer::NotAnswering)
                throw CMyException(E_CANNOT_OPEN_FILE,
                                   QStringLiteral("The design folder \"%1\" does not answer: the design file \"%2\" "
                                                  "can be used once it does")
                                       .arg(waitedOn(), QDir::toNativeSeparators(file)));
            if (load->told == ShareAnswer::Slowly)
                throw CMyException(E_CANNOT_OPEN_FILE,
                                   QStringLiteral("The design folder \"%1\" answers slowly: the design file \"%2\" "
                                                  "is being read")
                                       .arg(waitedOn(), QDir::toNativeSeparators(file)));
            throw CMyException(E_CANNOT_OPEN_FILE, QStringLiteral("The design file \"%1\" is being read")
                                              .arg(QDir::toNativeSeparators(file)));
        }
    }
    // Taken here: the event loop's take of it finds it taken and tells nobody, unless an open was
    // told it was not read yet, whose page waits to be told.
    if (record->loading == load && !load->owed)
        record->loading.reset();
    const std::lock_guard lock(load->mutex);
    if (load->error)
        throwLoadError(file, load->error);
    return load->design;
}

void DesignCollection::takeDesignLoad(const std::shared_ptr<DesignLoad>& load)
{
    std::erase(m_loads, load);
    const std::shared_ptr<DesignFileRecord> record = load->record.lock();
    if (!record || record->loading != load)
        return;
    // A scan since let the record go, or found its file changed: what was read is not its design.
    const auto held = m_files.find(record->path);
    if (held == m_files.end() || held->second != record || !(record->stamp == load->stamp)) {
        record->loading.reset();
        // A page told the design was not read yet asks for it anew.
        if (load->owed)
            announce();
        return;
    }
    {
        const std::lock_guard lock(load->mutex);
        // A failure stays with the record: the next open throws it.
        if (!load->error) {
            if (!record->design)
                record->design = load->design;
            record->loading.reset();
        }
    }
    announce();
}

void DesignCollection::dropLoads()
{
    for (const std::shared_ptr<DesignLoad>& load : m_loads) {
        const std::lock_guard lock(load->mutex);
        load->owner = nullptr;
    }
    m_loads.clear();
}

QString DesignCollection::designFolderOf(const QString& file) const
{
    const QString folder = QFileInfo(file).absolutePath();
    const auto named = m_folderNamed.find(folder);
    return named == m_folderNamed.end() ? folder : named->second;
}

QString DesignCollection::folderWaitedOn(const QString& named, const QString& folder) const
{
    const auto canonical = m_namedCanonical.find(named);
    const QString top = canonical == m_namedCanonical.end() || canonical->second.isEmpty() ? QDir::cleanPath(named)
                                                                                         : canonical->second;
    QString at = QDir::cleanPath(folder);
    if (named.isEmpty() || folder.isEmpty() || at == top || at == QDir::cleanPath(named) || !QDir::isAbsolutePath(at))
        return named;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return named;
    const QByteArray mounts = table.readAll();
    if (!storage::anyMayStopAnswering(mounts) || !storage::mayStopAnswering(mounts, at))
        return named;
    // Up from where the call waits while the folder above is still the design folder's (below it,
    // or listed from it through a link) and on a share: the top of the share within the design
    // folder. The design folder on the share itself is named as the user named it.
    for (;;) {
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return at;
        const QString above = at.left(slash);
        if (above == top)
            return storage::mayStopAnswering(mounts, top) ? named : at;
        const auto listed = m_folderNamed.find(above);
        const bool designFolders = above.startsWith(top + QLatin1Char('/'))
                                   || (listed != m_folderNamed.end() && listed->second == named);
        if (!designFolders || !storage::mayStopAnswering(mounts, above))
            return at;
        at = above;
    }
}

DesignCollection::~DesignCollection()
{
    dropFileCheck();
    dropLoads();
    dropLook();
    m_mountTable.reset();
    if (m_mountTableFd >= 0)
        ::close(m_mountTableFd);
}

DesignCollection& DesignCollection::instance()
{
    static DesignCollection collection;
    return collection;
}

CDesigns& DesignCollection::Family(int kind)
{
    return m_families[std::clamp(kind, 0, 10)];
}

void DesignCollection::SetWatching(bool watch)
{
    const bool was = m_watch;
    m_watch = watch;
    if (!watch) {
        m_debounce.stop();
        m_settle.stop();
        m_rescanWaiting = false;
        // A scan still setting watches on its thread holds the descriptor until it ends; what it
        // sets is never taken.
        m_folderWatchNotifier.reset();
        m_folderWatch.reset();
        m_watched.clear();
        m_watchOf.clear();
        m_watchPaths.clear();
        m_mountTable.reset();
        if (m_mountTableFd >= 0)
            ::close(std::exchange(m_mountTableFd, -1));
        m_mounts.clear();
        return;
    }
    if (m_mountTableFd < 0) {
        // The kernel marks the table as an exceptional condition (POLLPRI) on every mount and
        // unmount in this program's view of the file systems. Without it (no /proc), a share
        // mounted late is still found when a page looks for a design that is not there.
        m_mountTableFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (m_mountTableFd >= 0) {
            m_mounts = readMountTable();
            m_mountTable = std::make_unique<QSocketNotifier>(qintptr(m_mountTableFd), QSocketNotifier::Exception);
            QObject::connect(m_mountTable.get(), &QSocketNotifier::activated, &m_debounce, [this] { onMountsChanged(); });
        }
    }
    if (!m_folderWatch) {
        int error = 0;
        m_folderWatch = FolderWatch::make(&error);
        if (!m_folderWatch)
            tellWatchRefused(watchRefusal(error, {}));
        if (m_folderWatch) {
            m_folderWatchNotifier =
                std::make_unique<QSocketNotifier>(qintptr(m_folderWatch->descriptor()), QSocketNotifier::Read);
            QObject::connect(m_folderWatchNotifier.get(), &QSocketNotifier::activated, &m_debounce,
                             [this] { onWatchChanges(); });
        }
    }
    // The folders a scan listed before are watched from a scan of their own: setting a watch looks
    // at its path, which a share that does not answer holds.
    if (!was && (!m_folderStamps.empty() || !m_absent.empty()))
        RescanWhenAnswering(false);
}

void DesignCollection::onWatchChanges()
{
    if (!m_folderWatch)
        return;
    std::vector<QString> folders;
    bool other = false;
    m_folderWatch->takeChanges([&](const FolderWatch::Change& change) {
        const auto paths = m_watchPaths.find(change.watch);
        // A watch a scan set on its thread, not taken yet, or changes the kernel could not keep:
        // anything may have changed.
        if (change.overflow || paths == m_watchPaths.end()) {
            other = true;
            return;
        }
        for (const QString& path : paths->second) {
            const auto watched = m_watched.find(path);
            if (watched != m_watched.end() && watched->second.first)
                folders.push_back(path);
            else
                other = true;
        }
        if (change.gone) {
            // Its file or folder is gone: the watch ended with it, and the folder above tells.
            for (const QString& path : paths->second) {
                m_watched.erase(path);
                m_watchOf.erase(path);
            }
            m_watchPaths.erase(paths);
            other = true;
        }
    });
    // Every change restarts the timer: a burst of changes gives one rescan, after it ends.
    if (other)
        m_debounce.start();
    for (const QString& folder : folders)
        onFolderWatchChanged(folder);
}

void DesignCollection::onFolderWatchChanged(const QString& path)
{
    // A folder watched only for a missing design folder below it (a mount point, a home folder)
    // changes for reasons of its own: only the missing folder's coming, or a step toward it, is a
    // rescan's business.
    const bool aboveAbsentOnly =
        std::any_of(m_absent.begin(), m_absent.end(), [&](const AbsentFolder& a) { return a.nearest == path; })
        && !m_watchList.contains(path);
    if (!aboveAbsentOnly)
        m_debounce.start();
    else
        askLook(false);
}

void DesignCollection::setWatches(const ScanInput& input, ScanFindings& found)
{
    if (!input.watch)
        return;
    found.watch = input.watch;
    // A folder's watch tells of files made, removed, renamed and touched there, but not of the
    // bytes of one written over in place (a copy over it, a save that writes its file anew): each
    // design file is watched too. A name that is no file is not: its folder's watch tells of a
    // file put in its place.
    std::vector<SetWatch> wanted;
    for (const QString& folder : found.watchList) {
        const auto stamp = found.folderStamps.find(folder);
        wanted.push_back({folder, -1, true, stamp == found.folderStamps.end() ? FolderStamp{} : stamp->second, 0});
    }
    for (const AbsentFolder& absent : found.absent)
        if (!absent.nearest.isEmpty())
            wanted.push_back({absent.nearest, -1, true, absent.nearestStamp, 0});
    for (std::size_t i = 0; i < found.listed.size(); ++i)
        if (found.reads[i].watched)
            wanted.push_back({found.listed[i].path, -1, false, {}, 0});
    for (SetWatch& want : wanted) {
        if (!found.watchesWanted.insert(want.path).second)
            continue;
        // A watch stays with the folder it was set on: once a share is mounted onto its path (or
        // onto a folder above it), or unmounted, the path names another folder, whose changes
        // that watch never tells. It is set again.
        const auto held = input.watched.find(want.path);
        if (held != input.watched.end() && held->second.first == want.folder
            && (!want.folder || held->second.second.sameFolder(want.stamp)))
            continue;
        want.watch = input.watch->add(want.path, want.folder, &want.error);
        found.watchesSet.push_back(want);
    }
}

void DesignCollection::forgetWatch(const QString& path)
{
    m_watched.erase(path);
    const auto of = m_watchOf.find(path);
    if (of == m_watchOf.end())
        return;
    const int watch = of->second;
    m_watchOf.erase(of);
    const auto paths = m_watchPaths.find(watch);
    if (paths == m_watchPaths.end())
        return;
    paths->second.erase(path);
    if (paths->second.empty()) {
        m_watchPaths.erase(paths);
        if (m_folderWatch)
            m_folderWatch->remove(watch);
    }
}

void DesignCollection::takeWatches(const ScanFindings& found, bool prune)
{
    // Watches set on a descriptor since let go (watching turned off meanwhile) went with it.
    if (!m_folderWatch || found.watch != m_folderWatch)
        return;
    for (const SetWatch& set : found.watchesSet) {
        if (const auto of = m_watchOf.find(set.path); of != m_watchOf.end() && of->second == set.watch) {
            m_watched[set.path] = {set.folder, set.stamp};
            continue;
        }
        forgetWatch(set.path);
        // A path refused (the kernel's limit) is tried again by the next scan.
        if (set.watch < 0) {
            tellWatchRefused(watchRefusal(set.error, set.path));
            continue;
        }
        m_watched[set.path] = {set.folder, set.stamp};
        m_watchOf[set.path] = set.watch;
        m_watchPaths[set.watch].insert(set.path);
    }
    if (!prune)
        return;
    std::vector<QString> gone;
    for (const auto& [path, watched] : m_watched)
        if (!found.watchesWanted.count(path))
            gone.push_back(path);
    for (const QString& path : gone)
        forgetWatch(path);
}

QStringList DesignCollection::WatchedFolders() const
{
    QStringList folders;
    for (const auto& [path, watched] : m_watched)
        if (watched.first)
            folders << path;
    return folders;
}

void DesignCollection::registerFile(const ListedFile& file, const FileRead& read)
{
    const QString& path = file.path;
    auto it = m_files.find(path);
    if (it != m_files.end()) {
        DesignFileRecord& record = *it->second;
        record.seen = true;
        bool same = stampHolds(record, file.stamp);
        // A file touched, copied over with its own bytes, or read too early to trust its stamp
        // is read again only when its bytes differ.
        if (!same && !record.digest.isEmpty() && read.digested && read.digest == record.digest) {
            record.stamp = file.stamp;
            record.unsettled = read.unsettled;
            m_unsettled = m_unsettled || record.unsettled;
            if (!record.unsettled)
                record.digest.clear();
            same = true;
        }
        if (same) {
            // The same file reached below another folder (the search folders were reordered)
            // moves in the folder index without being read again.
            if (record.folder != file.prefix) {
                record.folder = file.prefix;
                m_changed = m_changed || record.kind >= 0;
            }
            return;
        }
    }
    if (fileTitle(path).isEmpty())
        return;
    if (it == m_files.end() && takeReadBefore(path, file.prefix, file.stamp))
        return;
    std::shared_ptr<DesignFileRecord> record;
    if (it != m_files.end()) {
        record = it->second;
        // A rewritten file is read again and its open design let go.
        record->design.reset();
        record->damage.reset();
        record->refused.clear();
        if (record->kind >= 0)
            m_changed = true;
    } else {
        record = std::make_shared<DesignFileRecord>();
        record->path = path;
        record->order = m_nextOrder++;
        m_files.emplace(path, record);
    }
    record->seen = true;
    record->folder = file.prefix;
    // The stamp is from before the bytes are read and the digest from before the header: a write
    // meanwhile leaves them older than the file, and the next scan reads it again.
    record->stamp = file.stamp;
    record->unsettled = read.unsettled;
    m_unsettled = m_unsettled || record->unsettled;
    // Only a file read too soon is read whole for its digest: a scan of a settled folder (every
    // job opened) reads headers alone, and a settled file whose stamp changes is read again.
    record->digest = record->unsettled ? read.digest : QByteArray();
    record->kind = -1;
    try {
        // The scan's thread read what this file needs, as the records it was given said; a file
        // it did not read is one it found as these records have it.
        if (!read.read.done)
            throw CMyException(E_FAIL, QStringLiteral("The design file was not read"));
        if (read.read.error)
            std::rethrow_exception(read.read.error);
        record->header = read.read.header;
        record->compoundPack = read.read.compound;
        if (!(record->header.flags & DesignFlagNotADesign))
            record->kind = record->header.kind;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // One damaged file must not cost the others; the user hears of it where its design is
        // first asked for.
        record->damage = std::make_shared<const DesignFileException>(DesignFileError(path, std::current_exception()), path);
        qWarning("Design file skipped: %s", record->damage->what());
        return;
    }
    if (record->kind >= 0)
        m_changed = true;
}

void DesignCollection::registerRefused(const ListedFile& file)
{
    if (fileTitle(file.path).isEmpty())
        return;
    std::shared_ptr<DesignFileRecord> record;
    if (const auto it = m_files.find(file.path); it != m_files.end()) {
        record = it->second;
        record->seen = true;
        record->folder = file.prefix;
        if (record->refused == file.refused)
            return;
        // A design file put aside for a named pipe or a link that leads nowhere is gone.
        if (record->kind >= 0)
            m_changed = true;
        record->design.reset();
    } else {
        record = std::make_shared<DesignFileRecord>();
        record->path = file.path;
        record->order = m_nextOrder++;
        record->seen = true;
        record->folder = file.prefix;
        m_files.emplace(file.path, record);
    }
    record->stamp = {};
    record->unsettled = false;
    record->digest.clear();
    record->kind = -1;
    record->header = {};
    record->compoundPack = false;
    record->refused = file.refused;
    QString why = file.refused;
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    record->damage =
        std::make_shared<const DesignFileException>(DesignFileError(file.path, E_CANNOT_OPEN_FILE, why), file.path);
}

bool DesignCollection::takeReadBefore(const QString& path, const QString& prefix, const DesignFileStamp& stamp)
{
    const auto before = m_readBefore.find(path);
    if (before == m_readBefore.end())
        return false;
    const DesignFileRecord& old = *before->second;
    // Only a file whose stamp says it is as it was when read, read long enough after its last
    // change for the stamp to tell: any other is read again.
    if (!reusableBefore(old, stamp))
        return false;
    // A record of its own, as a read would make: entries of the last scan keep theirs, and the
    // design is opened again on first use. Its order is its place in this scan.
    auto record = std::make_shared<DesignFileRecord>();
    record->path = path;
    record->folder = prefix;
    record->stamp = stamp;
    record->kind = old.kind;
    record->header = old.header;
    record->compoundPack = old.compoundPack;
    record->damage = old.damage;
    record->seen = true;
    record->order = m_nextOrder++;
    m_files.emplace(path, record);
    if (record->kind >= 0)
        m_changed = true;
    return true;
}

void DesignCollection::readFiles(ScanInput& input, ScanFindings& found, LookState* state)
{
    found.reads.assign(found.listed.size(), {});
    ReadAheadFiles early;
    if (input.readAhead.valid()) {
        try {
            early = input.readAhead.get();
        } catch (...) {
            // Whatever kept the reads from ending, the scan reads the headers itself.
        }
    }
    // What each file needs: nothing when its stamp holds, or when a full reset's scan before
    // read it settled; the bytes compared when the last read was too soon to trust its stamp; the
    // header of a new or changed file, after its digest when it changed moments ago.
    struct Plan {
        std::size_t at;
        const KnownFile* known;
        const ReadAhead* early;
    };
    std::vector<Plan> plans;
    for (std::size_t i = 0; i < found.listed.size(); ++i) {
        const ListedFile& file = found.listed[i];
        FileRead& read = found.reads[i];
        if (!file.refused.isEmpty() || fileTitle(file.path).isEmpty())
            continue;
        read.unsettled = isUnsettled(file.stamp, input.settleMs);
        const auto known = input.known.find(file.path);
        if (known != input.known.end()) {
            read.watched = known->second.watched;
            if (stampHolds(known->second, file.stamp))
                continue;
        } else if (const auto before = input.before.find(file.path); before != input.before.end()) {
            read.watched = before->second.watched;
            if (reusableBefore(before->second, file.stamp))
                continue;
        }
        const auto ahead = early.find(file.path);
        plans.push_back({i, known == input.known.end() ? nullptr : &known->second,
                         ahead != early.end() && ahead->second.first == file.stamp ? &ahead->second.second : nullptr});
    }
    const auto readOne = [&](std::size_t at) {
        const Plan& plan = plans[at];
        const ListedFile& file = found.listed[plan.at];
        FileRead& read = found.reads[plan.at];
        stepAt(state, file.named, file.path.left(file.path.lastIndexOf(QLatin1Char('/'))));
        if (plan.known && !plan.known->digest.isEmpty()) {
            read.digest = digestOf(file.path);
            read.digested = true;
            if (read.digest == plan.known->digest)
                return;
        }
        if (read.unsettled && !read.digested) {
            read.digest = digestOf(file.path);
            read.digested = true;
        }
        // A header read ahead is the file's as its stamp says; one that turned out unsettled is
        // read after its digest.
        if (plan.early && plan.early->done && !read.unsettled)
            read.read = *plan.early;
        else
            readHeader(file.path, read.read);
        read.watched = read.read.error || (!(read.read.header.flags & DesignFlagNotADesign) && read.read.header.kind >= 0);
    };
    if (plans.size() >= kReadAheadLeast) {
        onReaders(plans.size(), readOne);
    } else {
        for (std::size_t at = 0; at < plans.size(); ++at)
            readOne(at);
    }
}

void DesignCollection::readHeader(const QString& path, ReadAhead& read)
{
    try {
        read.header = ReadAnyDesignHeader(path, &read.compound);
    } catch (...) {
        read.error = std::current_exception();
    }
    read.done = true;
}

QStringList DesignCollection::searchFolders() const
{
    const QDir programFolder(m_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_programFolder);
    QStringList folders;
    if (m_mode == 1)
        folders = m_searchPaths;
    else if (m_mode == 2)
        folders = m_searchText.split(QLatin1Char('\t'));
    QStringList resolved;
    // Relative folders are the program's own; the current directory is never changed.
    for (const QString& folder : folders)
        if (!folder.trimmed().isEmpty())
            resolved << programFolder.absoluteFilePath(folder.trimmed());
    return resolved;
}

void DesignCollection::ReadAheadForNextScan()
{
    if (m_readAheadTask.valid())
        return;
    const QStringList folders = searchFolders();
    const int settleMs = m_settleMs;
    try {
        m_readAheadTask = std::async(std::launch::async, [folders, settleMs] {
            std::set<QString> visited;
            std::vector<ListedFile> listed;
            for (const QString& folder : folders)
                listFolder(folder, {}, visited, nullptr, listed);
            // A file changed moments ago is left to the scan, which reads its digest first.
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < listed.size(); ++i)
                if (listed[i].refused.isEmpty() && !fileTitle(listed[i].path).isEmpty()
                    && !isUnsettled(listed[i].stamp, settleMs))
                    which.push_back(i);
            std::vector<ReadAhead> reads(listed.size());
            onReaders(which.size(), [&](std::size_t at) { readHeader(listed[which[at]].path, reads[which[at]]); });
            ReadAheadFiles files;
            for (std::size_t i : which)
                files.emplace(listed[i].path, std::make_pair(listed[i].stamp, std::move(reads[i])));
            return files;
        });
    } catch (const std::system_error&) {
        // No thread for it: the scan reads the headers itself.
    }
}

DesignCollection::ReadAheadFiles DesignCollection::takeReadAhead()
{
    if (!m_readAheadTask.valid())
        return {};
    try {
        return m_readAheadTask.get();
    } catch (...) {
        // Whatever kept the reads from ending, the scan reads the headers itself.
        return {};
    }
}

void DesignCollection::listFolder(const QString& folder, const QString& prefix, std::set<QString>& visited,
                                  QStringList* watched, std::vector<ListedFile>& listed, bool sweep,
                                  FolderStamps* stamps, LookState* state, const QString& named)
{
    stepAt(state, named, folder);
    const QString canonical = canonicalFolder(folder);
    if (canonical.isEmpty() || !visited.insert(canonical).second)
        return;
    if (watched)
        *watched << canonical;
    const QByteArray encoded = QFile::encodeName(canonical);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return;
    struct Found {
        QString name;
        bool folder;
        bool link;
        DesignFileStamp stamp;
        QString refused;
    };
    std::vector<Found> found;
    // Names a killed save may have left (its file, "~…", and the record of its making, ".~…").
    bool leftoversMayBeHere = false;
    const int fd = ::dirfd(dir);
    // Taken before the names are read: a name added meanwhile leaves the stamp older than the
    // folder, and the next look finds it.
    if (struct stat own; stamps && ::fstat(fd, &own) == 0)
        (*stamps)[canonical] = {std::uint64_t(own.st_dev), std::uint64_t(own.st_ino), nanoseconds(own.st_mtim)};
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        leftoversMayBeHere = leftoversMayBeHere || name[0] == '~' || (name[0] == '.' && name[1] == '~');
        // A folder or a link may be a share mounted here, or lead into one: a look that waits on
        // it names it, not the folder listed.
        if (state && entry->d_type != DT_REG)
            stepAt(state, named, canonical + QLatin1Char('/') + QFile::decodeName(name));
        struct stat info;
        if (::fstatat(fd, name, &info, 0) != 0) {
            // A link that leads nowhere or round in a circle is refused for its cause, which its
            // title then names; a name gone meanwhile is passed over.
            const int error = errno;
            struct stat own;
            if (::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0)
                found.push_back({QFile::decodeName(name), false, S_ISLNK(own.st_mode), {},
                                 QString::fromLocal8Bit(std::strerror(error))});
            continue;
        }
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat own;
            link = ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }
        if (S_ISDIR(info.st_mode))
            found.push_back({QFile::decodeName(name), true, link, {}, {}});
        else if (S_ISREG(info.st_mode))
            found.push_back({QFile::decodeName(name), false, link, stampOf(info), {}});
        else
            // A named pipe would hold a read until something writes into it, a device reads
            // without end: never opened, refused with what it is.
            found.push_back({QFile::decodeName(name), false, link, {}, storage::whyNotAFile(info.st_mode)});
    }
    ::closedir(dir);
    if (leftoversMayBeHere && sweep) {
        // What killed saves left here goes as the next save toward it would clear it: only what
        // their records prove ours, that nobody holds.
        storage::removeLeftoversIn(canonical);
        std::erase_if(found, [&](const Found& f) {
            struct stat info;
            return (f.name.startsWith(QLatin1Char('~')) || f.name.startsWith(QLatin1String(".~")))
                && ::stat(QFile::encodeName(canonical + QLatin1Char('/') + f.name).constData(), &info) != 0;
        });
        // What it removed is no change of the user's.
        if (stamps)
            folderStampOf(canonical, &(*stamps)[canonical]);
    }
    std::set<QString> names;
    if (leftoversMayBeHere)
        for (const Found& f : found)
            names.insert(f.name);
    // The order of a listing is the file system's; names give every scan the same order, and so
    // the same winner of a name.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    for (const Found& f : found) {
        const QString path = canonical + QLatin1Char('/') + f.name;
        if (f.folder)
            listFolder(path, prefix.isEmpty() ? f.name : prefix + QLatin1Char('/') + f.name, visited, watched, listed,
                       sweep, stamps, state, named);
        else if (!f.refused.isEmpty())
            listed.push_back({path, prefix, {}, f.refused, named});
        else if (!leftoversMayBeHere || !isMadeBeside(f.name, names))
            listed.push_back({f.link ? QFileInfo(path).canonicalFilePath() : path, prefix, f.stamp, {}, named});
    }
}

void DesignCollection::refile()
{
    std::vector<std::shared_ptr<DesignFileRecord>> records;
    for (const auto& [path, record] : m_files)
        if (record->kind >= 0)
            records.push_back(record);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    m_packLayouts.RemoveAll();
    m_packPlates.RemoveAll();
    m_plates1.RemoveAll();
    m_plates2.RemoveAll();
    for (CDesigns& family : m_families)
        family.RemoveAll();
    CPacks& catalog = GetPackCatalog();
    catalog.RemoveAllPacks();
    catalog.RemoveAllPlates();
    for (const auto& record : records) {
        const DesignHeader& h = record->header;
        DesignEntry entry;
        entry.name = fileTitle(record->path);
        entry.description = h.description.isEmpty() ? entry.name : h.description;
        entry.file = record->path;
        entry.folder = record->folder;
        entry.key = h.key;
        entry.priceCode = h.priceCode;
        entry.sizeCode = h.sizeCode;
        entry.record = record;
        switch (record->kind) {
        case DesignKindPackLayout:
            entry.flag = record->compoundPack ? 1 : 0;
            if (m_packLayouts.Add(entry)) {
                if (record->compoundPack)
                    catalog.AddPack(PackRecord(entry.file, entry.name, entry.description, entry.key, std::uint8_t(1)));
                else
                    catalog.AddPack(PackRecord(entry.file, entry.name, entry.description, entry.key, entry.priceCode, entry.sizeCode));
            }
            break;
        case DesignKindPackPlate:
        case DesignKindPackPlateSized:
            if (m_packPlates.Add(entry))
                catalog.AddPlate(PlateRecord{entry.file, entry.name, entry.description, entry.key, entry.priceCode, entry.sizeCode});
            (record->kind == DesignKindPackPlate ? m_plates1 : m_plates2).Add(entry);
            break;
        default:
            if (IsDesignKind(record->kind))
                Family(record->kind).Add(entry);
            break;
        }
    }
}

bool DesignCollection::Rescan(bool fullReset)
{
    ScanInput input = scanInput(fullReset);
    ScanFindings found = gather(input, nullptr);
    return apply(found);
}

DesignCollection::ScanInput DesignCollection::scanInput(bool fullReset)
{
    ScanInput input;
    input.fullReset = fullReset;
    input.scan = m_scans;
    if (!m_templateFolder.isEmpty())
        input.named << m_templateFolder;
    input.named << searchFolders();
    input.settleMs = m_settleMs;
    // From scratch, every file is registered again in the scan's order; what the files that did
    // not change held is taken from the last scan rather than read again.
    auto& known = fullReset ? input.before : input.known;
    known.reserve(m_files.size());
    for (const auto& [path, record] : m_files)
        known.emplace(path, KnownFile{record->stamp, record->unsettled, record->digest,
                                      record->kind >= 0 || (record->damage && record->refused.isEmpty())});
    if (m_readAheadTask.valid())
        input.readAhead = std::move(m_readAheadTask);
    input.watch = m_folderWatch;
    input.watched = m_watched;
    return input;
}

DesignCollection::ScanFindings DesignCollection::gather(ScanInput& input, LookState* state)
{
    ScanFindings found;
    found.fullReset = input.fullReset;
    found.scan = input.scan;
    // Every folder listed first, the files read after.
    std::set<QString> visited;
    for (const QString& folder : input.named) {
        stepAt(state, folder);
        // A setting that names a file, a named pipe or a link that leads nowhere is a folder
        // missing: looked for again as one.
        const QString canonical = existingFolder(folder);
        found.namedCanonical[folder] = canonical;
        if (canonical.isEmpty()) {
            found.folderFaults[folder] = folderFault(folder);
            AbsentFolder absent{folder, nearestExistingFolder(folder), {}, linkLeadsNowhereOnTheWay(folder)};
            if (!absent.nearest.isEmpty())
                folderStampOf(absent.nearest, &absent.nearestStamp);
            found.absent.push_back(absent);
        } else {
            found.folderFaults[folder] = QString();
            listFolder(folder, {}, visited, &found.watchList, found.listed, true, &found.folderStamps, state, folder);
            for (const auto& [listedFolder, stamp] : found.folderStamps)
                found.folderNamed.try_emplace(listedFolder, folder);
        }
    }
    readFiles(input, found, state);
    setWatches(input, found);
    return found;
}

bool DesignCollection::apply(ScanFindings& found)
{
    m_changed = false;
    m_unsettled = false;
    m_settle.stop();
    m_readBefore.clear();
    ++m_scans;
    if (found.fullReset) {
        m_changed = !m_files.empty();
        m_readBefore.swap(m_files); // leaves the files empty: the list was cleared above
    }
    m_watchList = std::move(found.watchList);
    for (auto& [path, record] : m_files)
        record->seen = false;
    m_absent = std::move(found.absent);
    m_folderStamps = std::move(found.folderStamps);
    m_folderNamed = std::move(found.folderNamed);
    m_folderFaults = std::move(found.folderFaults);
    m_namedCanonical = std::move(found.namedCanonical);
    for (std::size_t i = 0; i < found.listed.size(); ++i) {
        if (found.listed[i].refused.isEmpty())
            registerFile(found.listed[i], found.reads[i]);
        else
            registerRefused(found.listed[i]);
    }
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (!it->second->seen) {
            m_changed = m_changed || it->second->kind >= 0;
            it = m_files.erase(it);
        } else {
            ++it;
        }
    }
    m_readBefore.clear();
    if (m_changed)
        refile();
    indexDamage();
    takeWatches(found, true);
    if (m_unsettled && m_watch)
        m_settle.start(m_settleMs);
    return m_changed;
}

void DesignCollection::indexDamage()
{
    m_damaged.clear();
    std::vector<const DesignFileRecord*> damaged;
    for (const auto& [path, record] : m_files)
        if (record->damage)
            damaged.push_back(record.get());
    // The first file registered under a title stands for it, as with designs that can be read.
    std::sort(damaged.begin(), damaged.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    for (const DesignFileRecord* record : damaged)
        m_damaged.emplace(folded(fileTitle(record->path)), record->damage);
}

void DesignCollection::notifyIfChanged(bool changed)
{
    if (!changed)
        return;
    DesignsChange event;
    GetApplicationEventSource().Fire(&event);
}

void DesignCollection::RescanAndNotify(const QString& templateFolder)
{
    if (m_templateFolderSet && templateFolder == m_templateFolder)
        return;
    m_templateFolder = templateFolder;
    m_templateFolderSet = true;
    RescanWhenAnswering(true);
}

void DesignCollection::OnPathsChanged()
{
    if (m_mode == 1)
        RescanWhenAnswering(true);
}

void DesignCollection::OnFolderChanged()
{
    notifyIfChanged(Rescan(false));
}

void DesignCollection::OnDesignFileWritten()
{
    // The watcher's rescan would find it too, but later, and not at all with watching off.
    RescanWhenAnswering(false);
}

void DesignCollection::Clear()
{
    takeReadAhead();
    dropLook();
    dropFileCheck();
    dropLoads();
    m_debounce.stop();
    m_settle.stop();
    m_files.clear();
    m_readBefore.clear();
    m_damaged.clear();
    m_packLayouts.RemoveAll();
    m_packPlates.RemoveAll();
    m_plates1.RemoveAll();
    m_plates2.RemoveAll();
    for (CDesigns& family : m_families)
        family.RemoveAll();
    m_templateFolder.clear();
    m_templateFolderSet = false;
    m_absent.clear();
    m_folderStamps.clear();
    m_folderNamed.clear();
    m_folderFaults.clear();
    m_namedCanonical.clear();
    m_announceWaiting = false;
    m_arrivalOwed = false;
}

void DesignCollection::SetThreadGateForTest(std::function<void(ThreadWork)> gate)
{
    threadGate() = gate ? std::make_shared<const ThreadGate>(std::move(gate)) : nullptr;
}

// ---------------------------------------------------------------------------------------------

void LoadDesignCatalog()
{
    AddDesignStrings();
    LoadPacks(GetPackCatalog());
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths(GetSearchPaths().designs.folders);
    collection.SetWatching(GetOptions().MonitorTemplatePaths);
}

void CloseDesignCatalog()
{
    DesignCollection& collection = DesignCollection::instance();
    collection.SetWatching(false);
    SavePacks(GetPackCatalog());
    collection.Clear();
    GetPackCatalog().RemoveAllPacks();
    GetPackCatalog().RemoveAllPlates();
}

void OnDesignPathsChanged()
{
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths(GetSearchPaths().designs.folders);
    collection.OnPathsChanged();
}

CDesigns& GetPackLayoutDesigns() { return DesignCollection::instance().PackLayouts(); }
CDesigns& GetPackPlateDesigns() { return DesignCollection::instance().PackPlates(); }
CDesigns& GetGroupDesigns() { return DesignCollection::instance().Family(DesignKindGroup); }
CDesigns& GetCompositePageDesigns() { return DesignCollection::instance().Family(DesignKindCompositePage); }
CDesigns& GetCompositeBlockDesigns() { return DesignCollection::instance().Family(DesignKindCompositeBlock); }
CDesigns& GetCompositeBoardDesigns() { return DesignCollection::instance().Family(DesignKindCompositeBoard); }
CDesigns& GetSubjectStripDesigns() { return DesignCollection::instance().Family(DesignKindSubjectStrip); }
CDesigns& GetFolderHeaderDesigns() { return DesignCollection::instance().Family(DesignKindFolderHeader); }

std::vector<const DesignEntry*> DesignsAlongFolderPath(const CDesigns& designs, const QString& folderPath)
{
    // The job's folder text may come from a system that separates folders with backslashes.
    const QStringList parts =
        QString(folderPath).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::vector<const DesignEntry*> found;
    std::set<QString> names;
    QString prefix;
    for (int depth = 0; depth <= parts.size(); ++depth) {
        if (depth > 0)
            prefix = depth == 1 ? parts[0] : prefix + QLatin1Char('/') + parts[depth - 1];
        for (DesignPosition position = designs.FindPosition(prefix); position.IsValid(); designs.GetNext(position)) {
            const DesignEntry* entry = designs.EntryAt(position);
            if (entry && names.insert(folded(entry->name)).second)
                found.push_back(entry);
        }
    }
    return found;
}

std::vector<std::pair<QString, int>> CompoundLayoutComponents(CDesigns& packLayouts, const QString& layoutKey)
{
    std::vector<std::pair<QString, int>> components;
    const DesignEntry* entry = packLayouts.FindByKey(layoutKey);
    if (!entry || entry->flag == 0)
        return components;
    const auto layout = std::dynamic_pointer_cast<CDesignCompoundLayout>(packLayouts.FindDesign(entry->name));
    if (!layout)
        return components;
    const CompoundLayoutInfo& info = layout->Info();
    const QString layoutName = QDir::toNativeSeparators(info.folder + info.fileName);
    for (const LayoutEntry& member : info.layouts) {
        const QString path = info.folder + member.file;
        const QString memberName = QDir::toNativeSeparators(path);
        if (!QFileInfo(path).isFile())
            throw CMyException(E_CANNOT_OPEN_FILE,
                               QStringLiteral("The member \"%1\" of the compound layout \"%2\" is not a file")
                                   .arg(memberName, layoutName));
        DesignHeader header;
        try {
            header = ReadDesignHeaderFromFile(path);
        } catch (const std::exception& error) {
            throw CMyException(E_FILE_INVALID,
                               QStringLiteral("The member \"%1\" of the compound layout \"%2\" cannot be read: %3")
                                   .arg(memberName, layoutName, QString::fromUtf8(error.what())));
        }
        if (header.kind != DesignKindPackLayout || header.key.isEmpty())
            throw CMyException(
                E_FILE_INVALID,
                QStringLiteral("The member \"%1\" of the compound layout \"%2\" is not a pack layout with a key")
                    .arg(memberName, layoutName));
        const auto same = std::find_if(components.begin(), components.end(),
                                       [&](const auto& component) { return component.first == header.key; });
        if (same != components.end())
            ++same->second;
        else
            components.emplace_back(header.key, 1);
    }
    return components;
}
