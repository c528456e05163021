// The job's images: the two images lists with their sections ("@Images-Individual",
// "@Images-Group"), the look-ups by image key, the stored bitmaps, the drafts and full-quality
// pictures, and finding an image's file on this system.
#include "document/Document.h"
#include "document/DocumentImages.h"
#include "document/DocumentLookups.h"
#include "document/DocumentState.h"

#include "details/BitmapCorrections.h"
#include "details/ImageCaches.h"
#include "details/ImageProcessing.h"
#include "details/ImagesList.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "foundation/SearchPaths.h"
#include "foundation/SectionParsing.h"
#include "foundation/ThreadProgress.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/PixelWorkers.h"
#include "platform/settings/Settings.h"
#include "platform/storage/RegularFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUnit = "DocumentImages.cpp";
const QString kList = QStringLiteral("@List");


QString ImagesStorageName(std::int32_t listId)
{
    if (listId == CTheDocument::kIndividualImages)
        return QStringLiteral("@Images-Individual");
    if (listId == CTheDocument::kGroupImages)
        return QStringLiteral("@Images-Group");
    return {};
}

QString ImageStorageName(const QString& imageId) { return QLatin1Char('-') + imageId; }

QString listSectionPath(std::int32_t listId) { return ImagesStorageName(listId) + QLatin1Char('/') + kList; }

bool isNumberKey(const QString& key) { return key.startsWith(QLatin1Char('@')); }

// The parse of an images list, the same whether a worker or the reader runs it. A newer
// version's list is not read: its reader tells so at its turn, from the section word.
SectionParsing::Parse imagesListParse(ImagesList& list, bool group)
{
    return [&list, group](vek::ArchiveMemory& archive, const QByteArray& bytes) {
        const std::uint16_t version = archive.ReadWord();
        if (IsNewerSectionWord(version, 0x01))
            return;
        // No version at all (a zeroed list, other bytes written over it) is damage.
        if ((version >> 8) != 0x01)
            THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
        list.Read(archive, group, &bytes);
    };
}

} // namespace

// ---- the document's images state ----

CTheDocument::ImagesState& CTheDocument::Images() const { return d->images; }

const JobNeighbours& CTheDocument::ImageNeighbours() const { return Images().neighbours; }

// Selects the list of a key for one operation and restores the current list on every exit.
class ImageListSelection {
public:
    ImageListSelection(const CTheDocument& document, const QString& key)
        : m_document(const_cast<CTheDocument&>(document)), m_saved(document.m_currentImageList)
    {
        if (m_saved != 0)
            return;
        if (!key.isEmpty() && isNumberKey(key)) {
            m_document.m_currentImageList = CTheDocument::kIndividualImages;
            return;
        }
        for (const auto& [id, list] : m_document.Images().lists) {
            if (list.HasId(key)) {
                m_document.m_currentImageList = id;
                return;
            }
        }
    }
    ~ImageListSelection() { m_document.m_currentImageList = m_saved; }
    ImageListSelection(const ImageListSelection&) = delete;
    ImageListSelection& operator=(const ImageListSelection&) = delete;

    std::int32_t selected() const { return m_document.m_currentImageList; }

private:
    CTheDocument& m_document;
    std::int32_t m_saved;
};

namespace {

// The record of a key in the selected list: "@" and a number by its number, else by its id.
ImageRecord recordOf(const ImagesList& list, const QString& key)
{
    if (isNumberKey(key))
        return list.GetByNumber(CObjectID::Value(key.mid(1)));
    return list.GetById(key);
}

bool hasRecord(const ImagesList& list, const QString& key)
{
    return isNumberKey(key) ? list.HasNumber(CObjectID::Value(key.mid(1))) : list.HasId(key);
}

} // namespace

ImagesList& CTheDocument::FindImage(std::int32_t listId)
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    if (listId != kIndividualImages && listId != kGroupImages)
        ThrowInvalidArg(kUnit, __LINE__);
    return Images().lists[listId];
}

const ImagesList& CTheDocument::FindImage(std::int32_t listId) const
{
    return const_cast<CTheDocument*>(this)->FindImage(listId);
}

ImageObjectCache& CTheDocument::GetImageCache() { return Images().cache; }

const std::shared_ptr<DocumentBitmapEvents>& CTheDocument::GetBitmapEvents() { return Images().events; }

bool CTheDocument::IsImagesListUnread(std::int32_t listId) const
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    return Images().unread.count(listId) != 0;
}

// ---- sections ----

storage::StoragePtr CTheDocument::OpenImagesStorage(std::int32_t listId)
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    return OpenOrCreateStorage(m_root, ImagesStorageName(listId), SectionWriteMode());
}

void CTheDocument::ReadImages()
{
    ReadImagesList(kIndividualImages);
    ReadImagesList(kGroupImages);
}

void CTheDocument::PrefetchImages(SectionParsing& parsing)
{
    for (const std::int32_t listId : {kIndividualImages, kGroupImages})
        PrefetchSection(parsing, listSectionPath(listId), imagesListParse(FindImage(listId), listId == kGroupImages));
}

void CTheDocument::ReadImagesList(std::int32_t listId)
{
    ImagesState& images = Images();
    images.unread.erase(listId);
    ImagesList& list = FindImage(listId);
    const QString path = listSectionPath(listId);
    ReadSection(
        path,
        [&] {
            storage::StoragePtr storage;
            storage::StreamPtr stream;
            if (!TryOpenStorage(m_root, ImagesStorageName(listId), &storage) || !TryOpenStream(storage, kList, &stream))
                return;
            const std::uint16_t version =
                ReadParsedSection(m_parsing, path, stream, imagesListParse(list, listId == kGroupImages));
            if (IsNewerSectionWord(version, 0x01)) {
                // A newer version's list is neither read nor written over: the job opens
                // without it, says so, and keeps it in the file as it is.
                images.unread.insert(listId);
                NoteSectionFault({path, SectionFault::Newer,
                                  QStringLiteral("section version 0x%1").arg(version, 4, 16, QLatin1Char('0')), false,
                                  QString()},
                                 {list.GetGeneration()});
                return;
            }
            RememberSection(path, {list.GetGeneration()}, {}); // a list's memo keeps no bytes
        },
        [&] {
            list.Clear();
            images.unread.insert(listId);
        },
        [&] { return Generations{list.GetGeneration()}; });
}

void CTheDocument::WriteImages(std::int32_t listId)
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    ImagesState& images = Images();
    std::lock_guard<std::recursive_mutex> hold(images.lock);
    ImagesList& list = FindImage(listId);
    const QString path = listSectionPath(listId);
    const Generations generations{list.GetGeneration()};
    // An unchanged list costs the save nothing: not even its storage is opened.
    const auto memo = m_sectionMemos.find(path);
    if (memo != m_sectionMemos.end() && memo->second.generations == generations) {
        m_savingMemos[path] = memo->second;
        return;
    }
    const storage::StoragePtr storage = OpenImagesStorage(listId);
    SaveSection(storage, path, generations, [&](vek::Archive& archive) {
        archive.WriteWord(0x0100);
        // The save composes into memory: the list keeps what it wrote, so the next save
        // copies the records not edited since instead of encoding them all again.
        if (auto* memory = dynamic_cast<vek::ArchiveMemory*>(&archive))
            list.WriteAndKeep(*memory, listId == kGroupImages);
        else
            list.Write(archive, listId == kGroupImages);
    });
}

void CTheDocument::ClearImages()
{
    ImagesState& images = Images();
    images.cache.Clear();
    GetPageImageCache().Clear();
    for (auto& [id, list] : images.lists)
        list.Clear();
    images.lists.clear();
    images.unread.clear();
    images.listings.clear();
    images.jobFolderOf.clear();
    images.driveMapLoaded = false;
    m_currentImageList = 0;
}

namespace {

// The image's bitmap stream in the list's storage, read past the job's header to the engine's
// record; throws where the stream cannot be opened or its header is not ours. Null when the job
// holds no such picture (a job whose images are files holds none): told without an exception,
// the first of which costs a process a millisecond or more (the first preview of a Print paid it).
storage::StreamPtr openBitmapRecord(const storage::StoragePtr& root, const QString& listName, const QString& storageName,
                                    bool final, bool extraByte)
{
    if (!root)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 1022);
    // The per-image storages are only ever read: they come with the job and are never written.
    storage::StoragePtr list, image;
    storage::StreamPtr stream;
    if (!TryOpenStorage(root, listName, &list) || !TryOpenStorage(list, storageName, &image)
        || !TryOpenStream(image, final ? QStringLiteral("@Bitmap-Final") : QStringLiteral("@Bitmap-Draft"), &stream))
        return nullptr;
    vek::ArchiveStream archive(stream);
    char signature[6] = {};
    if (archive.Read(signature, 6) != 6 || std::memcmp(signature, "<vek>\0", 6) != 0)
        ThrowLocated(E_FAIL, "E_FAIL", kUnit, 1038);
    if ((archive.ReadWord() >> 8) != 0x01)
        ThrowLocated(E_FAIL, "E_FAIL", kUnit, 1040);
    if (extraByte)
        archive.ReadByte();
    return stream;
}

} // namespace

std::shared_ptr<vekImage::IBitmap> CTheDocument::LoadBitmapStream(const QString& imageId, bool final)
{
    const QString storageName = ImageStorageName(imageId);
    std::lock_guard<std::recursive_mutex> hold(Images().lock);
    const QString listName = ImagesStorageName(m_currentImageList != 0 ? m_currentImageList : kIndividualImages);
    const bool extraByte = BitmapStreamsHaveExtraByte();
    if (ImageFileLoadWait::current() && jobMayStopAnswering()) {
        // In a print run, a job on a share is read on the run's file thread: one that stops
        // answering holds that thread, the Printing dialog naming the job's folder. The bitmap is made
        // here, where the engine's classes are registered, and its events set once it is read.
        if (!m_root)
            ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 1022);
        vekImage::BitmapPtr bitmap = NewEngineBitmap();
        if (!bitmap)
            ThrowLocated(E_CANNOT_CREATE_BITMAP, "E_CANNOT_CREATE_BITMAP", kUnit, 1033);
        struct Load {
            bool found = false;
            HRESULT result = E_FAIL;
        };
        const auto load = std::make_shared<Load>();
        const QFileInfo job(m_jobPath);
        ImageFileLoadWait::Call(
            job.absolutePath(), job.fileName(),
            [load, bitmap, root = m_root, listName, storageName, final, extraByte] {
                const storage::StreamPtr stream = openBitmapRecord(root, listName, storageName, final, extraByte);
                if (!stream)
                    return;
                load->found = true;
                load->result = bitmap->loadFromStream(*stream);
            },
            ImageFileLoadWait::Kind::Job);
        if (!load->found)
            return nullptr;
        bitmap->setEvents(Images().events);
        vekImage::checkEngineResult(load->result, vekImage::IBitmap::kIid);
        return bitmap;
    }
    const storage::StreamPtr stream = openBitmapRecord(m_root, listName, storageName, final, extraByte);
    if (!stream)
        return nullptr;
    vekImage::BitmapPtr bitmap = NewEngineBitmap();
    if (!bitmap)
        ThrowLocated(E_CANNOT_CREATE_BITMAP, "E_CANNOT_CREATE_BITMAP", kUnit, 1033);
    bitmap->setEvents(Images().events);
    Images().events->reset();
    vekImage::checkEngineResult(bitmap->loadFromStream(*stream), vekImage::IBitmap::kIid);
    return bitmap;
}

QByteArray CTheDocument::ReadPlainDraftRecord(const QString& key)
{
    ImageListSelection select(*this, key);
    const ImagesList& images = FindImage(0);
    if (!hasRecord(images, key))
        return {};
    const ImageRecord record = recordOf(images, key);
    if ((record.flags & ImageRecord::Excluded) || IsImageExcluded(key) || !record.ChangesNothing()
        || Images().cache.Contains(key))
        return {};
    // The job's file on a share is read by the preview's reading thread alone (GetImageBitmap).
    if (onInterfaceThreadWaiting() && jobMayStopAnswering())
        return {};
    std::lock_guard<std::recursive_mutex> hold(Images().lock);
    try {
        const storage::StreamPtr stream =
            openBitmapRecord(m_root, ImagesStorageName(m_currentImageList != 0 ? m_currentImageList : kIndividualImages),
                             ImageStorageName(record.id.text()), false, BitmapStreamsHaveExtraByte());
        if (!stream)
            return {};
        QByteArray bytes;
        storage::StatInfo info;
        if (SUCCEEDED(stream->stat(&info, storage::STATFLAG_NONAME)) && info.size < (std::uint64_t(1) << 31))
            bytes.reserve(qsizetype(info.size));
        char chunk[65536];
        for (;;) {
            std::uint32_t done = 0;
            if (FAILED(stream->read(chunk, sizeof chunk, &done)))
                return {};
            bytes.append(chunk, qsizetype(done));
            if (done < sizeof chunk)
                return bytes;
        }
    } catch (const std::exception&) {
        return {};
    }
}

int CTheDocument::PreloadPlainDrafts(const QStringList& keys, int threads)
{
    struct Draft {
        QString key;
        QByteArray stored;
        vekImage::BitmapPtr bitmap;
    };
    std::vector<Draft> drafts;
    for (const QString& key : keys) {
        if (std::any_of(drafts.begin(), drafts.end(), [&](const Draft& draft) { return draft.key == key; }))
            continue;
        QByteArray stored = ReadPlainDraftRecord(key);
        vekImage::BitmapPtr bitmap = stored.isEmpty() ? nullptr : NewEngineBitmap();
        if (bitmap)
            drafts.push_back({key, std::move(stored), std::move(bitmap)});
    }
    if (drafts.empty())
        return 0;
    // The threads see the record bytes and their own bitmap alone; the cache and the records stay
    // on this thread.
    std::atomic<std::size_t> next{0};
    vekImage::runWorkers(std::max(1, std::min(threads, int(drafts.size()))), [&](int, bool) {
        for (std::size_t i = next++; i < drafts.size(); i = next++) {
            Draft& draft = drafts[i];
            try {
                vekImage::ByteArrayStream stream(std::move(draft.stored));
                if (draft.bitmap->loadFromStream(stream) != S_OK)
                    draft.bitmap = nullptr;
            } catch (...) {
                // GetImageBitmap reads this one again, and meets what went wrong.
                draft.bitmap = nullptr;
            }
            draft.stored = QByteArray();
        }
    });
    // The cache keeps about what it did before: drafts past half its bytes are left to their loads.
    std::size_t bytes = 0;
    int put = 0;
    for (Draft& draft : drafts) {
        if (!draft.bitmap)
            continue;
        bytes += ImageObjectCache::EstimateBytes(draft.bitmap.get());
        if (bytes > ImageObjectCache::kByteLimit / 2)
            break;
        ImageListSelection select(*this, draft.key);
        const ImagesList& images = FindImage(0);
        if (!hasRecord(images, draft.key) || Images().cache.Contains(draft.key))
            continue;
        const ImageRecord record = recordOf(images, draft.key);
        // As a draft load leaves it: later work on it reports through the job's events.
        draft.bitmap->setEvents(Images().events);
        Images().cache.Put(draft.key, draft.bitmap, record.adjustments, record.chromaKey(), record.rotation);
        ++put;
    }
    return put;
}

bool CTheDocument::DraftToMakeFromFile(const QString& key, QString* path, std::int64_t* draftBytes)
{
    ImageListSelection select(*this, key);
    const ImagesList& images = FindImage(0);
    if (!hasRecord(images, key) || Images().cache.Contains(key))
        return false;
    const ImageRecord record = recordOf(images, key);
    if ((record.flags & ImageRecord::Excluded) || IsImageExcluded(key))
        return false;
    // Nor is the job's file on a share read here for the preview, nor its photos' folders.
    if (onInterfaceThreadWaiting() && jobMayStopAnswering())
        return false;
    try {
        std::lock_guard<std::recursive_mutex> hold(Images().lock);
        if (openBitmapRecord(m_root, ImagesStorageName(m_currentImageList != 0 ? m_currentImageList : kIndividualImages),
                             ImageStorageName(record.id.text()), false, BitmapStreamsHaveExtraByte()))
            return false;
    } catch (...) {
        // A stored draft that cannot be read: its load meets that, and may then read the file.
        return false;
    }
    const QString file = ResolveFilePath(record.name);
    if (file.isEmpty())
        return false;
    *path = file;
    *draftBytes = m_draftSize;
    return true;
}

// ---- record accessors ----

bool CTheDocument::ImageExists(const QString& key) const
{
    // With no list chosen, an identifier is looked for in each list, and the list that has it
    // is the one the selection would choose: no second look-up is needed. (The open asks this
    // of every image a folder links and every item a print queue names.)
    if (m_currentImageList == 0 && (key.isEmpty() || !isNumberKey(key))) {
        for (const auto& [id, list] : Images().lists)
            if (list.HasId(key))
                return true;
        return false;
    }
    ImageListSelection select(*this, key);
    if (select.selected() == 0)
        return false;
    return hasRecord(FindImage(0), key);
}

std::int32_t CTheDocument::FindImageList(const QString& key) const
{
    ImageListSelection select(*this, key);
    return select.selected();
}

std::int32_t CTheDocument::GetImageNumber(const QString& key) const
{
    ImageListSelection select(*this, key);
    const ImagesList& list = FindImage(0);
    return hasRecord(list, key) ? recordOf(list, key).number : 0;
}

QString CTheDocument::GetImageNameByNumber(std::int32_t listId, std::int32_t number) const
{
    const ImagesList& list = FindImage(listId);
    return list.HasNumber(number) ? list.GetByNumber(number).name : QString();
}

QString CTheDocument::GetImageKeyByNumber(std::int32_t listId, std::int32_t number) const
{
    const ImagesList& list = FindImage(listId);
    return list.HasNumber(number) ? list.GetByNumber(number).id.text() : QString();
}

QString CTheDocument::GetImageName(const QString& key, bool withExtension) const
{
    ImageListSelection select(*this, key);
    const ImagesList& list = FindImage(0);
    if (!hasRecord(list, key))
        return {};
    const ImageRecord record = recordOf(list, key);
    if (!record.IsExternalFile())
        return record.name;
    return withExtension ? record.DisplayName() : record.TitleKey();
}

QString CTheDocument::GetImageFileText(const QString& key) const
{
    ImageListSelection select(*this, key);
    const ImagesList& list = FindImage(0);
    return hasRecord(list, key) ? recordOf(list, key).name : QString();
}

namespace {
template <class Document, class F>
auto withRecord(const Document& document, const QString& key, F f)
{
    ImageListSelection select(document, key);
    return f(recordOf(document.FindImage(0), key));
}
} // namespace

bool CTheDocument::GetImageFlag(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return r.IsExternalFile(); });
}

bool CTheDocument::IsImageExcluded(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return (r.flags & ImageRecord::Excluded) != 0; });
}

bool CTheDocument::GetImageMaskOn(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return (r.flags & ImageRecord::MaskOn) != 0; });
}

bool CTheDocument::GetImageBackgroundOn(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return (r.flags & ImageRecord::BackgroundOn) != 0; });
}

CropScale CTheDocument::GetImageCropScale(const QString& key) const
{
    CropScale crop = withRecord(*this, key, [](const ImageRecord& r) { return r.cropScale; });
    // The job's aspect-ratio arrangement, when on, sets the run-time values of every image.
    const AspectRatios& ratios = GetImageDefaults();
    if (ratios.arrange.Arrange) {
        crop.flag = 1;
        crop.across = ratios.arrange.NoAcross;
        crop.down = ratios.arrange.NoDown;
    }
    return crop;
}

ImageAdjustments CTheDocument::GetImageExtraSettings(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return r.adjustments; });
}

ChromaKey CTheDocument::GetImageChromaKey(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return r.chromaKey(); });
}

std::int32_t CTheDocument::GetImageRotation(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return r.rotation; });
}

ImageCorrections CTheDocument::GetImageCorrections(const QString& key) const
{
    ImageListSelection select(*this, key);
    const ImagesList& list = FindImage(0);
    return list.GetCorrections(recordOf(list, key));
}

DetailsValues CTheDocument::GetImageValues(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return r.values; });
}

Details CTheDocument::GetImageDetails(const QString& key) const
{
    return withRecord(*this, key, [](const ImageRecord& r) { return r.details; });
}

com::Variant CTheDocument::GetImageDetailValue(const QString& key, const QString& field) const
{
    return withRecord(*this, key, [&](const ImageRecord& r) { return r.values.GetValue(field); });
}

int CTheDocument::GetImageCount() const { return FindImage(0).GetCount(); }

void CTheDocument::SetImageValues(const QString& key, const DetailsValues& values)
{
    QString id;
    {
        ImageListSelection select(*this, key);
        ImagesList& list = FindImage(0);
        id = recordOf(list, key).id.text();
        list.SetValues(id, values);
    }
    ImageChangedEvent event(id);
    Fire(&event);
    SetDirty();
}

void CTheDocument::SetImageDetails(const QString& key, const Details& details)
{
    QString id;
    {
        ImageListSelection select(*this, key);
        ImagesList& list = FindImage(0);
        id = recordOf(list, key).id.text();
        list.SetDetails(id, details);
    }
    ImageChangedEvent event(id);
    Fire(&event);
    SetDirty();
}

CObjectIDList CTheDocument::FindImagesByName(const QString& name) const
{
    CObjectIDList ids;
    if (m_currentImageList != 0) {
        FindImage(0).FindAllByName(name, ids);
        return ids;
    }
    for (const auto& [id, list] : Images().lists)
        list.FindAllByName(name, ids);
    return ids;
}

// ---- files ----

namespace {

bool isSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

bool isDriveAbsolute(const QString& path)
{
    return path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') && isSeparator(path[2]);
}

bool isUnc(const QString& path) { return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]); }

bool isPosixAbsolute(const QString& path) { return path.startsWith(QLatin1Char('/')) && !isUnc(path); }

bool isDriveRelative(const QString& path)
{
    return path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':') && (path.size() == 2 || !isSeparator(path[2]));
}

QString toSlashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

QString join(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// "\\server\share" and what follows it; false when the server or the share is missing.
bool splitUnc(const QString& path, QString* share, QString* rest)
{
    const QString slashed = toSlashes(path);
    const qsizetype server = slashed.indexOf(QLatin1Char('/'), 2);
    if (server <= 2 || server + 1 >= slashed.size())
        return false;
    qsizetype end = slashed.indexOf(QLatin1Char('/'), server + 1);
    if (end == server + 1)
        return false;
    if (end < 0)
        end = slashed.size();
    *share = QStringLiteral("\\\\") + slashed.mid(2, server - 2) + QLatin1Char('\\') + slashed.mid(server + 1, end - server - 1);
    *rest = slashed.mid(end + 1);
    return true;
}

} // namespace

std::map<QString, QString> LoadImageDriveMap()
{
    std::map<QString, QString> map;
    settings::RegistryKey key;
    if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(QStringLiteral("Paths\\Drives")), false,
                                    &key)
        != 0)
        return map;
    for (const QString& name : key.valueNames()) {
        settings::RegistryValue value;
        if (key.queryValue(name, &value) == 0 && !value.toString().isEmpty())
            map[name.toCaseFolded()] = value.toString();
    }
    return map;
}

void SaveImageDriveMap(const std::map<QString, QString>& map)
{
    const QString path = settings::profilePath(QStringLiteral("Paths\\Drives"));
    settings::RegistryKey::deleteKey(settings::Root::CurrentUser, path);
    settings::RegistryKey key;
    if (settings::RegistryKey::open(settings::Root::CurrentUser, path, true, &key) != 0)
        return;
    for (const auto& [name, folder] : map)
        key.setValue(name, settings::RegistryValue::fromString(folder));
}

namespace {

// Asked of each link a look-up meets (a file or a folder listed as a link), by its path: true
// when what it leads to may lie on a share that does not answer. The look-up then touches it not,
// and throws LinkMayWait, so that its caller looks up again on a thread that may wait.
using LinkCheck = std::function<bool(const QString& link)>;
struct LinkMayWait {
    QString link;
};

// The path of an existing file for a candidate, allowing names that differ from the stored
// ones in letter case only (the job may come from a system that ignores case); empty when none.
QString existingCaseless(const QString& candidate, std::map<QString, FolderListing>& listings, const LinkCheck& links);

} // namespace

namespace {

// A Windows path through the map of drives and shares: the folder that stands for its drive or
// share, joined with the rest; empty when the map has none for it.
QString mappedThroughDrives(const std::map<QString, QString>& driveMap, const QString& path)
{
    if (isDriveAbsolute(path)) {
        const auto it = driveMap.find(path.left(2).toCaseFolded());
        return it == driveMap.end() ? QString() : join(it->second, toSlashes(path.mid(3)));
    }
    QString share;
    QString rest;
    if (isUnc(path) && splitUnc(path, &share, &rest)) {
        const auto it = driveMap.find(share.toCaseFolded());
        return it == driveMap.end() ? QString() : join(it->second, rest);
    }
    return {};
}

// The path of an existing file for a stored path, looked for through the map of drives and shares,
// in the search folders, then beside the job; empty when none. On any thread: what it keeps of the
// folders it looked at is in `listings`.
QString resolveStored(const QString& storedPath, CTheDocument::FileSearch search,
                      const std::map<QString, QString>& driveMap, const QString& jobFolder, const QString& title,
                      const QStringList& searchFolders, std::map<QString, FolderListing>& listings,
                      const LinkCheck& links = {})
{
    auto exists = [&](const QString& candidate) { return existingCaseless(candidate, listings, links); };
    auto mapped = [&](const QString& path) { return mappedThroughDrives(driveMap, path); };

    if (isDriveAbsolute(storedPath) || isUnc(storedPath)) {
        const QString local = mapped(storedPath);
        if (!local.isEmpty()) {
            const QString found = exists(local);
            if (!found.isEmpty())
                return found;
        }
    } else if (isPosixAbsolute(storedPath)) {
        const QString found = exists(storedPath);
        if (!found.isEmpty())
            return found;
    }

    const QString name = ImageFileNamePart(storedPath);
    if (name.isEmpty())
        return {};
    for (QString folder : searchFolders) {
        if (folder.isEmpty())
            continue;
        QString share;
        QString rest;
        if (isUnc(folder) && !splitUnc(folder, &share, &rest))
            continue;
        folder.replace(QLatin1String("@+"), title);
        QString candidate;
        if (isDriveAbsolute(folder) || isUnc(folder)) {
            const QString local = mapped(folder);
            if (local.isEmpty())
                continue;
            candidate = join(local, name);
        } else if (isPosixAbsolute(folder)) {
            candidate = join(folder, name);
        } else if (isDriveRelative(folder)) {
            continue;
        } else {
            if (jobFolder.isEmpty())
                continue;
            QString relative = toSlashes(folder);
            if (relative.startsWith(QLatin1Char('.'))) {
                relative.remove(0, 1);
                while (relative.startsWith(QLatin1Char('/')))
                    relative.remove(0, 1);
            }
            candidate = join(join(jobFolder, relative), name);
        }
        const QString found = exists(candidate);
        if (!found.isEmpty())
            return found;
    }
    if (jobFolder.isEmpty())
        return {};
    QString found = exists(join(jobFolder, name));
    if (!found.isEmpty())
        return found;
    if (search == CTheDocument::FileSearch::Graphics) {
        found = exists(join(join(jobFolder, title + QStringLiteral("#graphics")), name));
        if (!found.isEmpty())
            return found;
    }
    return exists(join(join(jobFolder, title + QStringLiteral("#images")), name));
}

} // namespace

// ---- photo files looked up and read for a print run's wait ----

namespace {

ImageFileLoadWait* g_fileLoadWait = nullptr;

// The job's folder made canonical (a walk of its path, on a share a call on it each step), and its
// title: the name without its extension.
void jobFolderAndTitle(const QString& jobPath, QString* folder, QString* title)
{
    folder->clear();
    title->clear();
    if (jobPath.isEmpty())
        return;
    const QFileInfo job(jobPath);
    *folder = job.canonicalPath();
    if (folder->isEmpty())
        *folder = job.absolutePath();
    *title = job.fileName();
    const qsizetype dot = title->lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        title->truncate(dot);
}

// The folder a wait for the file names: where it lies.
QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

} // namespace

void ImageFileLoadWait::Call(const QString& folder, const QString& file, std::function<void()> work, Kind kind)
{
    ImageFileLoadWait* const wait = current();
    if (!wait) {
        work();
        return;
    }
    if (!wait->run(folder, file, std::move(work), kind))
        throw CMyException(E_ABORT, QStringLiteral("The wait for \"%1\" was given up").arg(QDir::toNativeSeparators(file)));
}

// The thread a wait reads on, kept for the wait's life: a thread and an event loop for each photo
// cost milliseconds a photo, which a school's print multiplies by thousands. Shared with the thread,
// which may outlive the wait while a read holds it on a share that does not answer.
struct ImageFileLoadWait::Reader {
    // A read handed to the thread. `done` is set under the lock, so that a waiter on `ended`
    // cannot miss it, and read without it by the event loop's checks.
    struct Call {
        std::function<void()> work;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };

    std::mutex mutex;
    std::condition_variable queued; // the thread's: a call queued, or the wait gone
    std::condition_variable ended;  // the waiter's: a call ended
    std::deque<std::shared_ptr<Call>> queue;
    bool closing = false;
    std::function<void()> wake;

    static void serve(const std::shared_ptr<Reader>& reader)
    {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock<std::mutex> hold(reader->mutex);
                reader->queued.wait(hold, [&] { return reader->closing || !reader->queue.empty(); });
                if (reader->closing)
                    return;
                call = std::move(reader->queue.front());
                reader->queue.pop_front();
            }
            reader->make(*call);
        }
    }

    void make(Call& call)
    {
        try {
            call.work();
        } catch (...) {
            call.error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> hold(mutex);
            call.done.store(true);
        }
        ended.notify_all();
        if (wake)
            wake();
    }
};

ImageFileLoadWait::ImageFileLoadWait(Wait wait, std::function<void()> wake)
    : m_wait(std::move(wait)), m_wake(std::move(wake)), m_outer(g_fileLoadWait)
{
    g_fileLoadWait = this;
}

ImageFileLoadWait::~ImageFileLoadWait()
{
    g_fileLoadWait = m_outer;
    if (!m_reader)
        return;
    // Never joined: a read held by a share that does not answer ends on its own, unwaited for.
    {
        const std::lock_guard<std::mutex> hold(m_reader->mutex);
        m_reader->closing = true;
    }
    m_reader->queued.notify_all();
}

ImageFileLoadWait* ImageFileLoadWait::current()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!g_fileLoadWait || !app || QThread::currentThread() != app->thread())
        return nullptr;
    return g_fileLoadWait;
}

bool ImageFileLoadWait::mayWaitOnShare(const QString& path)
{
    if (!m_mountTableRead) {
        m_mountTableRead = true;
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        // Unread, every file is taken for one on a share.
        m_anyShare = !table.open(QIODevice::ReadOnly) || storage::anyMayStopAnswering(m_mountTable = table.readAll());
    }
    if (!m_anyShare || path.isEmpty())
        return m_anyShare;
    // A file a look-up found through a link was asked about by its own path (the link followed):
    // only a link tells its file from its folder, and looking for one costs a call on each file.
    if (const auto known = m_folderOnShare.find(path); known != m_folderOnShare.end())
        return known->second;
    return folderMayWaitOnShare(folderOf(path));
}

bool ImageFileLoadWait::folderMayWaitOnShare(const QString& folder)
{
    if (!mayWaitOnShare(QString()))
        return false;
    const auto known = m_folderOnShare.find(folder);
    if (known != m_folderOnShare.end())
        return known->second;
    return m_folderOnShare[folder] = m_mountTable.isEmpty() || storage::mayStopAnswering(m_mountTable, folder);
}

bool ImageFileLoadWait::run(const QString& folder, const QString& file, std::function<void()> work, Kind kind)
{
    // Most reads end well within this; only one that outlasts it turns the event loop.
    constexpr auto kMoment = std::chrono::milliseconds(50);
    if (m_givenUp)
        return false;
    if (!m_wait) {
        work();
        return true;
    }
    // Given up already (Abort pressed between two calls): nothing is queued for nobody.
    if (!m_wait(folder, file, kind, [] { return true; })) {
        m_givenUp = true;
        return false;
    }
    if (!m_reader) {
        auto reader = std::make_shared<Reader>();
        reader->wake = m_wake;
        try {
            std::thread([reader] { Reader::serve(reader); }).detach();
            m_reader = std::move(reader);
        } catch (const std::system_error&) {
            // No thread for it: made here, as without a wait.
        }
    }
    const auto call = std::make_shared<Reader::Call>();
    call->work = std::move(work);
    if (!m_reader) {
        try {
            call->work();
        } catch (...) {
            call->error = std::current_exception();
        }
        call->done.store(true);
    } else {
        std::unique_lock<std::mutex> hold(m_reader->mutex);
        m_reader->queue.push_back(call);
        m_reader->queued.notify_one();
        m_reader->ended.wait_for(hold, kMoment, [&] { return call->done.load(); });
    }
    if (!call->done.load() && !m_wait(folder, file, kind, [&] { return call->done.load(); })) {
        m_givenUp = true;
        return false;
    }
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

namespace {

// The drive map, read from the settings once per document.
void loadDriveMap(CTheDocument::ImagesState& images)
{
    if (!images.driveMapLoaded) {
        images.driveMap = LoadImageDriveMap();
        images.driveMapLoaded = true;
    }
}

// What look-ups of stored paths need, copied for a thread of its own, and the listings they keep.
// The job's folder, where not known yet, is made with the first.
struct ThreadLookup {
    bool makeJobFolder = false, madeJobFolder = false;
    QString jobPath, jobFolder, title;
    std::map<QString, QString> driveMap;
    QStringList searchFolders;
    std::map<QString, FolderListing> listings;
    // Whether the last file found is a link, which leads where its folder does not tell.
    bool foundLink = false;

    QString find(const QString& storedPath, CTheDocument::FileSearch search)
    {
        if (makeJobFolder && !madeJobFolder) {
            jobFolderAndTitle(jobPath, &jobFolder, &title);
            madeJobFolder = true;
        }
        QStringList met;
        const LinkCheck note = [&met](const QString& link) {
            met << link;
            return false;
        };
        const QString found = resolveStored(storedPath, search, driveMap, jobFolder, title, searchFolders, listings, note);
        foundLink = !found.isEmpty() && met.contains(found);
        return found;
    }
};

// The folders a look-up of `storedPath` looks in, in the order it looks: the stored path's own
// (through the drive map for a Windows one) and the drive map's folders, the search folders (a
// relative one in the job's, a drive's or a share's through the map), the job's folder and the
// folders of its title ("#graphics", "#images"). Each is the folder the look-up lists, not only
// the mapped one above it: a link or a mount below that folder leads elsewhere.
QStringList lookupFolders(const QString& storedPath, CTheDocument::FileSearch search, const QString& jobPath,
                          const std::map<QString, QString>& driveMap, const QStringList& searchFolders)
{
    const QFileInfo job(jobPath);
    const QString jobFolder = jobPath.isEmpty() ? QString() : job.absolutePath();
    QStringList folders;
    if (isPosixAbsolute(storedPath))
        folders << folderOf(storedPath);
    else if (const QString mapped = mappedThroughDrives(driveMap, storedPath); !mapped.isEmpty())
        folders << folderOf(mapped);
    for (const auto& mapped : driveMap)
        folders << mapped.second;
    for (QString folder : searchFolders) {
        if (folder.isEmpty() || isDriveRelative(folder))
            continue;
        folder.replace(QLatin1String("@+"), job.completeBaseName());
        if (isDriveAbsolute(folder) || isUnc(folder)) {
            if (const QString mapped = mappedThroughDrives(driveMap, folder); !mapped.isEmpty())
                folders << mapped;
            continue;
        }
        folder = toSlashes(folder);
        if (isPosixAbsolute(folder))
            folders << folder;
        else if (!jobFolder.isEmpty())
            folders << join(jobFolder, folder);
    }
    if (!jobFolder.isEmpty()) {
        folders << jobFolder;
        if (search == CTheDocument::FileSearch::Graphics)
            folders << join(jobFolder, job.completeBaseName() + QStringLiteral("#graphics"));
        folders << join(jobFolder, job.completeBaseName() + QStringLiteral("#images"));
    }
    for (QString& folder : folders)
        folder = QDir::cleanPath(folder);
    return folders;
}

// The first folder a look-up of `storedPath` looks in that may wait on a share; empty when none
// may. A link in one of them that leads to a share is met by the look-up itself (LinkCheck).
QString lookupMayWaitOnShare(ImageFileLoadWait& wait, const QString& storedPath, CTheDocument::FileSearch search,
                             const QString& jobPath, const std::map<QString, QString>& driveMap,
                             const QStringList& searchFolders)
{
    if (!wait.mayWaitOnShare(QString()))
        return {};
    for (const QString& folder : lookupFolders(storedPath, search, jobPath, driveMap, searchFolders))
        if (wait.folderMayWaitOnShare(folder))
            return folder;
    return {};
}

// Where the link (on a local disk) leads, made absolute; empty when it is no link.
QString linkTarget(const QString& link)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t got = ::readlink(QFile::encodeName(link).constData(), target.data(), std::size_t(target.size()));
    if (got <= 0 || got >= target.size())
        return {};
    target.truncate(got);
    const QString to = QFile::decodeName(target);
    return QDir::cleanPath(QDir::isAbsolutePath(to) ? to : folderOf(link) + QLatin1Char('/') + to);
}

std::shared_ptr<ThreadLookup> threadLookup(const CTheDocument::ImagesState& images, const QString& jobPath,
                                           const QStringList& searchFolders)
{
    const auto lookup = std::make_shared<ThreadLookup>();
    lookup->makeJobFolder = images.jobFolderOf != jobPath;
    lookup->jobPath = jobPath;
    lookup->jobFolder = images.jobFolder;
    lookup->title = images.jobTitle;
    lookup->driveMap = images.driveMap;
    lookup->searchFolders = searchFolders;
    return lookup;
}

} // namespace

QString CTheDocument::ResolveFilePath(const QString& storedPath, FileSearch search) const
{
    if (storedPath.isEmpty())
        return {};
    ImagesState& images = Images();
    loadDriveMap(images);
    ImageFileLoadWait* const wait = ImageFileLoadWait::current();
    const QStringList& searchFolders = GetSearchPaths().images.folders;
    // Looked up on the wait's thread: a folder it looks in (`folder`, which the wait names) may be
    // on a share that does not answer. The listings it keeps travel with it and come back when it
    // ends.
    const auto lookUpOnThread = [&](const QString& waitedFolder) {
        const QString memo = QString::number(int(search)) + QLatin1Char('|') + storedPath;
        if (const auto known = wait->found.find(memo); known != wait->found.end())
            return known->second;
        const std::shared_ptr<ThreadLookup> lookup = threadLookup(images, m_jobPath, searchFolders);
        lookup->listings = std::move(images.listings);
        images.listings.clear();
        const QString& folder = waitedFolder;
        const auto kind =
            search == FileSearch::Graphics ? ImageFileLoadWait::Kind::Graphic : ImageFileLoadWait::Kind::Photo;
        auto found = std::make_shared<std::pair<QString, FileStamp>>();
        ImageFileLoadWait::Call(
            folder, ImageFileNamePart(storedPath),
            [lookup, found, storedPath, search] {
                found->first = lookup->find(storedPath, search);
                if (!found->first.isEmpty())
                    found->second = ReadFileStamp(found->first);
            },
            kind);
        images.listings = std::move(lookup->listings);
        if (lookup->madeJobFolder) {
            images.jobFolderOf = m_jobPath;
            images.jobFolder = lookup->jobFolder;
            images.jobTitle = lookup->title;
        }
        // The run's own look at the file it found (its stamp, for the file changing under it)
        // answers from what the thread read. A link found is asked about by its own path (the
        // mount table and links on local disks: nothing of a share), so that its read waits
        // where it may.
        if (!found->first.isEmpty()) {
            FileStampSpan::Remember(found->first, found->second);
            wait->found.emplace(memo, found->first);
            if (lookup->foundLink)
                wait->folderMayWaitOnShare(found->first);
        }
        return found->first;
    };
    if (wait)
        if (const QString share = lookupMayWaitOnShare(*wait, storedPath, search, m_jobPath, images.driveMap, searchFolders);
            !share.isEmpty())
            return lookUpOnThread(share);
    // The job's folder costs a walk of its path to make canonical: made once per job path.
    if (images.jobFolderOf != m_jobPath) {
        images.jobFolderOf = m_jobPath;
        jobFolderAndTitle(m_jobPath, &images.jobFolder, &images.jobTitle);
    }
    if (!wait || !wait->mayWaitOnShare(QString()))
        return resolveStored(storedPath, search, images.driveMap, images.jobFolder, images.jobTitle, searchFolders,
                             images.listings);
    // Every folder looked in lies on a local disk; a link in one of them may lead to a share, and is
    // left to the wait's thread, which names the folder it leads to.
    try {
        return resolveStored(storedPath, search, images.driveMap, images.jobFolder, images.jobTitle, searchFolders,
                             images.listings, [wait](const QString& link) { return wait->folderMayWaitOnShare(link); });
    } catch (const LinkMayWait& met) {
        const QString target = linkTarget(met.link);
        return lookUpOnThread(target.isEmpty() ? folderOf(met.link) : folderOf(target));
    }
}

namespace {

// The folder a read of the file at `path` waits on, which the wait names: its own, or where the
// file leads where it is a link on a local disk into a share.
QString waitedFolderOf(ImageFileLoadWait& wait, const QString& path)
{
    const QString folder = folderOf(path);
    if (wait.folderMayWaitOnShare(folder))
        return folder;
    const QString target = linkTarget(path);
    return target.isEmpty() ? folder : folderOf(target);
}

} // namespace

void ImageFileLoadWait::CallOnFile(const QString& path, std::function<void()> work, Kind kind)
{
    ImageFileLoadWait* const wait = current();
    if (!wait || !wait->mayWaitOnShare(path)) {
        work();
        return;
    }
    Call(waitedFolderOf(*wait, path), QFileInfo(path).fileName(), std::move(work), kind);
}

namespace {

// Loads the file into the bitmap, on the wait's thread when a print run's wait lives on this
// thread; the bitmap's events are set once it is loaded, on the caller's thread.
HRESULT loadBitmapFile(const vekImage::BitmapPtr& bitmap, const QString& path,
                       const std::shared_ptr<DocumentBitmapEvents>& events)
{
    ImageFileLoadWait* const wait = ImageFileLoadWait::current();
    if (!wait || !wait->mayWaitOnShare(path)) {
        if (events) {
            bitmap->setEvents(events);
            events->reset();
        }
        return bitmap->loadFile(path);
    }
    struct Load {
        HRESULT result = E_FAIL;
        FileStamp stamp;
    };
    const auto load = std::make_shared<Load>();
    ImageFileLoadWait::Call(waitedFolderOf(*wait, path), QFileInfo(path).fileName(), [load, bitmap, path] {
        load->result = bitmap->loadFile(path);
        load->stamp = ReadFileStamp(path);
    });
    FileStampSpan::Remember(path, load->stamp);
    if (events)
        bitmap->setEvents(events);
    return load->result;
}

} // namespace

namespace {

// Told of each folder a look-up on this thread looks in, before it does: a thread that reads for
// the window's pages keeps it, so that the folder it waits on is the one named.
thread_local const std::function<void(const QString&)>* t_lookingIn = nullptr;

// The listing of a folder as it is now, or null when the path is no folder.
FolderListing* listingOf(const QString& folder, std::map<QString, FolderListing>& listings)
{
    // Within a print run the folder is asked about once (a class's composites look up every
    // photo on every page).
    const QString at = folder.isEmpty() ? QStringLiteral("/") : folder;
    if (t_lookingIn)
        (*t_lookingIn)(at);
    const FileStamp stamp = ReadFileStamp(at);
    if (!stamp.exists || !stamp.folder)
        return nullptr;
    FolderListing& listing = listings[folder];
    if (listing.modifiedSeconds == stamp.seconds && listing.modifiedNanoseconds == stamp.nanoseconds)
        return &listing;
    listing.exact.clear();
    listing.byFolded.clear();
    listing.modifiedSeconds = stamp.seconds;
    listing.modifiedNanoseconds = stamp.nanoseconds;
    // By the kinds the folder's entries give: a link is not followed here, where what it leads to
    // (a photo on a share) may not answer.
    if (DIR* const dir = ::opendir(QFile::encodeName(at).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned type = entry->d_type;
            struct stat status {};
            if (type == DT_UNKNOWN && ::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = IFTODT(status.st_mode);
            const std::uint8_t kind = type == DT_DIR   ? FolderListing::Folder
                                      : type == DT_LNK ? FolderListing::Link
                                                       : FolderListing::File;
            listing.exact.insert(QFile::decodeName(name), kind);
        }
        ::closedir(dir);
    }
    for (auto it = listing.exact.constBegin(); it != listing.exact.constEnd(); ++it)
        listing.byFolded.insert(it.key().toCaseFolded(), it.key());
    return &listing;
}

// The entry of a path (a file, or a folder with wantFolder), matching each part of it without
// regard to case where the exact name is not there; empty when none.
QString caselessEntry(const QString& path, bool wantFolder, std::map<QString, FolderListing>& listings,
                      const LinkCheck& links, int depth = 0)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0 || depth > 64)
        return {};
    QString folder = path.left(cut);
    const QString name = path.mid(cut + 1);
    FolderListing* listing = listingOf(folder, listings);
    if (!listing) {
        folder = caselessEntry(folder, true, listings, links, depth + 1);
        if (folder.isEmpty())
            return {};
        listing = listingOf(folder, listings);
        if (!listing)
            return {};
    }
    auto it = listing->exact.find(name);
    QString actual = name;
    if (it == listing->exact.end()) {
        const auto folded = listing->byFolded.constFind(name.toCaseFolded());
        if (folded == listing->byFolded.constEnd())
            return {};
        actual = *folded;
        it = listing->exact.find(actual);
        if (it == listing->exact.end())
            return {};
    }
    const QString entry = folder + QLatin1Char('/') + actual;
    if (*it & FolderListing::Link) {
        if (links && links(entry))
            throw LinkMayWait{entry};
        if (*it == FolderListing::Link) {
            // What it leads to, once: one that leads nowhere is taken as a file, as a listing
            // that follows links takes it.
            struct stat status {};
            const bool toFolder = ::stat(QFile::encodeName(entry).constData(), &status) == 0 && S_ISDIR(status.st_mode);
            *it = std::uint8_t(FolderListing::Link | (toFolder ? FolderListing::Folder : FolderListing::File));
        }
    }
    if (((*it & FolderListing::Folder) != 0) != wantFolder)
        return {};
    return entry;
}

// The path of an existing file for a candidate, allowing names that differ from the stored ones
// in letter case only (the job may come from a system that ignores case); empty when none. The
// folders' listings answer, so a check costs about what a bare existence check costs.
QString existingCaseless(const QString& candidate, std::map<QString, FolderListing>& listings, const LinkCheck& links)
{
    QString path = QDir::cleanPath(candidate);
    if (!path.startsWith(QLatin1Char('/')))
        path = QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + path);
    return caselessEntry(path, false, listings, links);
}

} // namespace

QString CTheDocument::GetImageFilePath(const QString& key) const { return ResolveFilePath(GetImageFileText(key)); }

namespace {

QString searchedFolders(const CTheDocument& document)
{
    QStringList folders = GetSearchPaths().images.folders;
    if (!document.GetJobPath().isEmpty())
        folders.append(QFileInfo(document.GetJobPath()).absolutePath());
    return folders.isEmpty() ? QStringLiteral("(no folders)") : folders.join(QStringLiteral("; "));
}

// The code of a failed file read when the file was missing or unreadable, else `otherwise`.
HRESULT FileErrorOr(const std::exception& file, HRESULT otherwise)
{
    const auto* error = dynamic_cast<const CMyException*>(&file);
    if (error && (error->Error() == E_CANNOT_FIND_IMAGE_FILE || error->Error() == E_CANNOT_OPEN_IMAGE_FILE))
        return error->Error();
    return otherwise;
}

} // namespace

std::shared_ptr<vekImage::IBitmap> CTheDocument::LoadImageFile(const QString& key, bool decodeWhenNeeded)
{
    const QString stored = GetImageFileText(key);
    const QString path = ResolveFilePath(stored);
    if (path.isEmpty())
        throw CMyException(E_CANNOT_FIND_IMAGE_FILE,
                           QStringLiteral("The file of image %1 cannot be found: \"%2\" (looked in %3).")
                               .arg(key, stored, searchedFolders(*this)));
    vekImage::BitmapPtr bitmap = NewEngineBitmap();
    if (!bitmap)
        ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", kUnit, 1068);
    const ImageCorrections corrections = GetImageCorrections(key);
    bitmap->setDraftLimit(0);
    bitmap->setSaveFormat(0, 0);
    // Corrections need the pixels at once: checking the file first would only add to the decode.
    bitmap->setDecodeWhenNeeded(decodeWhenNeeded && !corrections.IsSet());
    if (loadBitmapFile(bitmap, path, Images().events) != S_OK)
        throw CMyException(E_CANNOT_OPEN_IMAGE_FILE, QStringLiteral("The file of image %1 cannot be opened: \"%2\" (found as \"%3\"). %4")
                                                         .arg(key, stored, path, bitmap->errorText()));
    ApplyBitmapAdjustments(bitmap, corrections);
    return bitmap;
}

std::shared_ptr<vekImage::IBitmap> CTheDocument::GetCachedImageObject(const QString& key, int mode)
{
    if (mode < 0 || mode > 4)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 1267);
    if (IsImageExcluded(key))
        return nullptr;
    ImageObjectCache& cache = Images().cache;
    if (mode == 0)
        return cache.GetObject(key);
    return cache.GetVariant(key, mode == 1 || mode == 3);
}

// ---- photo files read for the interface thread ----

namespace {

ImageFileReadWait* g_fileReadWait = nullptr;
std::uint64_t g_fileReadsNotReady = 0;
QString g_fileReadsFolder;
std::chrono::steady_clock::time_point g_fileReadTimedOut{};
std::weak_ptr<struct ImageFileReads> g_fileReadsUnderWay; // the reads last started

} // namespace

ImageFileReadWait::ImageFileReadWait() : m_outer(g_fileReadWait) { g_fileReadWait = this; }

ImageFileReadWait::~ImageFileReadWait() { g_fileReadWait = m_outer; }

bool ImageFileReadWait::active() { return g_fileReadWait != nullptr; }

// Shared by the document and the thread that reads: one stuck on a share that does not answer
// may outlive the document.
struct ImageFileRead {
    bool done = false;
    vekImage::BitmapPtr draft;
    bool fromJob = false; // the draft is the job's own, read from its file
    HRESULT code = S_OK;
    QString problem;    // why no draft was made, with code
    QString jobProblem; // why the job gave none, where the thread read the job's first
    QString folder;  // the folder the photo is looked for in first
    std::any value;  // what a read for the pages gave (readForPages)
    // A result that stands for a second after it is taken, as a failure does, so that the pages
    // made again meet it rather than ask again (a graphic file not found).
    bool stands = false;
    bool here = false; // no thread could be started: the caller reads on its own
    std::chrono::steady_clock::time_point ended;
};

struct ImageFileReads {
    struct Request {
        QString key, stored;
        std::map<QString, QString> driveMap;
        QString jobPath; // when not empty, the job's folder and title are made from it first
        QString jobFolder, title;
        QStringList searchFolders;
        QString lookedIn; // the folders looked in, as a missing file's cause names them
        int draftLimit = 0;
        // Where not null, the job's own draft is read first, from the job's storage: the job's
        // file may be on a share that does not answer too.
        storage::StoragePtr jobRoot;
        QString listName, storageName;
        bool extraByte = false;
        // Where set, the read the thread makes instead: one of the job's own streams.
        std::function<void(ImageFileRead&)> readJob;
        // The folders its look-up is to look in (lookupFolders).
        QStringList lookIn;
    };
    std::mutex mutex;
    std::condition_variable ended;
    CTheDocument* owner = nullptr; // null once the document let the reads go
    QString jobPath;               // the job the reads are for
    std::deque<Request> queue;
    bool reading = false;          // a thread takes the queue
    std::shared_ptr<ThreadProgress> progress; // that thread's, looked at on the interface thread
    std::map<QString, ImageFileRead> reads; // by key
    std::map<QString, QString> folders;                   // by key: where the photo is looked for
    // The states of files looked at for ImageFileState, by key.
    struct StateLook {
        bool looking = false, known = false;
        QString state;
    };
    std::map<QString, StateLook> states;
    // The job's folder made canonical by the reading thread, and its title.
    bool jobFolderMade = false;
    QString jobFolder, jobTitle;
    // The folder the reading thread looks in or reads from now, and those its look-up is to look in.
    QString lookingIn;
    QStringList lookingNext;
};

// The read of the key as it stands after a wait of a moment (none for a second once one ran out);
// one that ended is taken.
static ImageFileRead waitBriefly(const std::shared_ptr<ImageFileReads>& reads, std::unique_lock<std::mutex> lock, const QString& key)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - g_fileReadTimedOut >= std::chrono::seconds(1)
        && !reads->ended.wait_for(lock, std::chrono::milliseconds(250), [&] { return reads->reads[key].done; }))
        g_fileReadTimedOut = now;
    const auto found = reads->reads.find(key);
    if (found == reads->reads.end())
        return {};
    ImageFileRead read = found->second;
    if (read.done && read.code == S_OK && !read.stands)
        reads->reads.erase(found);
    return read;
}

bool CTheDocument::onInterfaceThreadWaiting() const
{
    const QCoreApplication* app = QCoreApplication::instance();
    return ImageFileReadWait::active() && app && QThread::currentThread() == app->thread();
}

bool CTheDocument::jobMayStopAnswering() const
{
    // Told from the mount table, once per job path: nothing is asked of the share.
    ImagesState& images = Images();
    if (images.shareLookedAt != m_jobPath) {
        images.shareLookedAt = m_jobPath;
        images.jobOnShare = !m_jobPath.isEmpty() && storage::mayStopAnswering(m_jobPath);
    }
    return images.jobOnShare;
}

[[noreturn]] void CTheDocument::throwPending(const QString& stored, const QString& folder) const
{
    ++g_fileReadsNotReady;
    g_fileReadsFolder = folder;
    throw FileReadPending(E_CANNOT_OPEN_FILE,
                          QStringLiteral("The photos in \"%1\" are being read: \"%2\" is shown once it is")
                              .arg(QDir::toNativeSeparators(folder), stored));
}

std::uint64_t ImageFileReadWait::NotReady() { return g_fileReadsNotReady; }

namespace {

// A look at a folder made on a thread of its own, for the reads that wait on another folder: one
// that has not answered for as long as a stopped share takes to be told names its folder too.
struct FolderProbe {
    std::atomic<bool> answered{false};
    std::chrono::steady_clock::time_point started;
};
std::map<QString, std::shared_ptr<FolderProbe>> g_folderProbes; // the interface thread's

bool probedNotAnswering(const QString& folder)
{
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<FolderProbe>& probe = g_folderProbes[folder];
    // An answer stands for as long as a new look would take to be told.
    if (probe && probe->answered.load() && now - probe->started >= kShareStoppedAfter)
        probe.reset();
    if (!probe) {
        probe = std::make_shared<FolderProbe>();
        probe->started = now;
        try {
            std::thread([probe, path = QFile::encodeName(folder)] {
                struct stat status {};
                ::stat(path.constData(), &status);
                probe->answered.store(true);
            }).detach();
        } catch (const std::system_error&) {
            probe.reset();
        }
        return false;
    }
    return !probe->answered.load() && now - probe->started >= kShareStoppedAfter;
}

} // namespace

QStringList ImageFileReadWait::NotAnswering()
{
    const std::shared_ptr<ImageFileReads> reads = g_fileReadsUnderWay.lock();
    if (!reads || Answer() != ShareAnswer::NotAnswering)
        return {};
    QString in;
    QStringList next;
    {
        const std::lock_guard lock(reads->mutex);
        in = reads->lookingIn;
        next = reads->lookingNext;
    }
    QStringList folders;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray mounts = table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
    // Each as the system reaches it: a folder named through a link (a job opened as ~/Server/…)
    // is the one its share's mount point names, not another.
    QStringList reached;
    if (!in.isEmpty()) {
        folders << in;
        reached << storage::reachedPath(mounts, in);
    }
    // One inside a folder named already is reached through it: it says nothing more.
    const auto reachedThroughOneNamed = [&](const QString& folder) {
        return std::any_of(reached.begin(), reached.end(), [&](const QString& named) {
            return folder == named || folder.startsWith(named + QLatin1Char('/'));
        });
    };
    for (const QString& folder : next) {
        const QString reachedFolder = storage::reachedPath(mounts, folder);
        if (!reachedThroughOneNamed(reachedFolder) && storage::mayStopAnswering(mounts, folder) && probedNotAnswering(folder)) {
            folders << folder;
            reached << reachedFolder;
        }
    }
    return folders;
}

QString ImageFileReadWait::Folder()
{
    // Where the reads under way wait now: the folder their look-up looks in, a search folder on
    // a share rather than the job's, which answered.
    if (const std::shared_ptr<ImageFileReads> reads = g_fileReadsUnderWay.lock()) {
        const std::lock_guard lock(reads->mutex);
        if (reads->reading && reads->owner && !reads->lookingIn.isEmpty())
            return reads->lookingIn;
    }
    return g_fileReadsFolder;
}

ShareAnswer ImageFileReadWait::Answer()
{
    const std::shared_ptr<ImageFileReads> reads = g_fileReadsUnderWay.lock();
    if (!reads)
        return ShareAnswer::Answering;
    std::shared_ptr<ThreadProgress> progress;
    {
        const std::lock_guard lock(reads->mutex);
        if (!reads->reading || !reads->owner)
            return ShareAnswer::Answering;
        progress = reads->progress;
    }
    return progress ? shareAnswerOf(*progress) : ShareAnswer::Answering;
}

namespace {

// The reads of the job open now: those of a job opened before are let go (their threads, stuck on
// a share perhaps, end alone).
std::shared_ptr<ImageFileReads> fileReadsFor(CTheDocument::ImagesState& images, CTheDocument* owner,
                                             const QString& jobPath)
{
    if (!images.fileReads || images.fileReads->jobPath != jobPath) {
        if (images.fileReads) {
            const std::lock_guard lock(images.fileReads->mutex);
            images.fileReads->owner = nullptr;
        }
        images.fileReads = std::make_shared<ImageFileReads>();
        images.fileReads->owner = owner;
        images.fileReads->jobPath = jobPath;
    }
    return images.fileReads;
}

} // namespace

namespace {

// The read of the key asked for already, if any, after a wait of a moment for one under way: a
// folder that answers shows the page at once, in one go, rather than first without its photos.
// Once a wait ran out, none waits for a second. What a read gave is taken once; a failure stands
// for a second, so that the pages made again meet it rather than ask for another read; after that
// it is read again.
std::optional<ImageFileRead> takeRead(ImageFileReads& reads, std::unique_lock<std::mutex>& lock, const QString& key)
{
    const auto now = std::chrono::steady_clock::now();
    if (reads.reads.count(key) && !reads.reads[key].done && now - g_fileReadTimedOut >= std::chrono::seconds(1)
        && !reads.ended.wait_for(lock, std::chrono::milliseconds(250), [&] { return reads.reads[key].done; }))
        g_fileReadTimedOut = now;
    const auto found = reads.reads.find(key);
    if (found == reads.reads.end())
        return std::nullopt;
    ImageFileRead read = found->second;
    const bool gave = read.done && read.code == S_OK && !read.stands;
    if (gave)
        reads.reads.erase(found);
    if (!read.done || gave || now - read.ended < std::chrono::seconds(1))
        return read;
    reads.reads.erase(found);
    return std::nullopt;
}

ImageFileRead startRead(const std::shared_ptr<ImageFileReads>& reads, ImageFileReads::Request request,
                        ImageFileRead read);

} // namespace

ImageFileRead CTheDocument::readOffThread(const QString& key, const QString& stored, const QString& jobImageId)
{
    ImagesState& images = Images();
    const std::shared_ptr<ImageFileReads> reads = fileReadsFor(images, this, m_jobPath);
    std::unique_lock lock(reads->mutex);
    if (std::optional<ImageFileRead> read = takeRead(*reads, lock, key))
        return std::move(*read);
    // The folders and the map as this thread knows them. The job's folder is made canonical by
    // the reading thread (a walk of its path on the share), once, and taken from it here.
    const bool makeJobFolder = images.jobFolderOf != m_jobPath;
    if (makeJobFolder && reads->jobFolderMade) {
        images.jobFolderOf = m_jobPath;
        images.jobFolder = reads->jobFolder;
        images.jobTitle = reads->jobTitle;
    }
    const bool folderToMake = images.jobFolderOf != m_jobPath;
    lock.unlock();
    loadDriveMap(images);
    ImageFileReads::Request request;
    request.key = key;
    request.stored = stored;
    request.driveMap = images.driveMap;
    request.jobPath = folderToMake ? m_jobPath : QString();
    request.jobFolder = images.jobFolder;
    request.title = images.jobTitle;
    request.searchFolders = GetSearchPaths().images.folders;
    request.lookedIn = searchedFolders(*this);
    request.lookIn = lookupFolders(stored, FileSearch::Images, m_jobPath, request.driveMap, request.searchFolders);
    request.draftLimit = m_draftSize;
    if (!jobImageId.isEmpty() && m_root) {
        request.jobRoot = m_root;
        request.listName = ImagesStorageName(m_currentImageList != 0 ? m_currentImageList : kIndividualImages);
        request.storageName = ImageStorageName(jobImageId);
        request.extraByte = BitmapStreamsHaveExtraByte();
    }
    ImageFileRead read;
    // The job's path is canonical since its open: its folder is named as the thread will make it.
    const QString jobFolder = folderToMake ? (m_jobPath.isEmpty() ? QString() : folderOf(m_jobPath)) : images.jobFolder;
    read.folder = jobFolder.isEmpty() ? QFileInfo(stored).absolutePath() : jobFolder;
    return startRead(reads, std::move(request), std::move(read));
}

std::any CTheDocument::readForPages(const QString& key, const QString& name, std::function<std::any(bool*)> read,
                                    const QString& folder)
{
    const std::shared_ptr<ImageFileReads> reads = fileReadsFor(Images(), this, m_jobPath);
    std::optional<ImageFileRead> taken;
    {
        std::unique_lock lock(reads->mutex);
        taken = takeRead(*reads, lock, key);
    }
    if (!taken) {
        ImageFileReads::Request request;
        request.key = key;
        request.readJob = [read](ImageFileRead& into) {
            try {
                into.value = read(&into.stands);
            } catch (const CMyException& failed) {
                into.code = failed.Error();
                into.problem = failed.message();
            } catch (const std::exception& failed) {
                into.code = E_FAIL;
                into.problem = QString::fromUtf8(failed.what());
            }
        };
        ImageFileRead asked;
        asked.folder = !folder.isEmpty() ? folder : m_jobPath.isEmpty() ? QString() : folderOf(m_jobPath);
        taken = startRead(reads, std::move(request), std::move(asked));
    }
    if (taken->here) {
        bool stands = false;
        return read(&stands);
    }
    if (!taken->done)
        throwPending(name, taken->folder);
    if (taken->code != S_OK)
        throw CMyException(taken->code, taken->problem);
    return std::move(taken->value);
}

std::function<QString(const QString&, CTheDocument::FileSearch)> CTheDocument::lookupForThread() const
{
    ImagesState& images = Images();
    loadDriveMap(images);
    const std::shared_ptr<ThreadLookup> lookup = threadLookup(images, m_jobPath, GetSearchPaths().images.folders);
    return [lookup](const QString& storedPath, FileSearch search) {
        return storedPath.isEmpty() ? QString() : lookup->find(storedPath, search);
    };
}

namespace {

ImageFileRead startRead(const std::shared_ptr<ImageFileReads>& reads, ImageFileReads::Request request,
                        ImageFileRead read)
{
    const QString key = request.key;
    std::unique_lock lock(reads->mutex);
    reads->reads[key] = read;
    reads->queue.push_back(std::move(request));
    if (reads->reading)
        return waitBriefly(reads, std::move(lock), key);
    reads->reading = true;
    reads->progress = std::make_shared<ThreadProgress>();
    g_fileReadsUnderWay = reads;
    lock.unlock();
    try {
        std::thread([reads, progress = reads->progress] {
            progress->begin();
            const std::function<void(const QString&)> tell = [&reads](const QString& folder) {
                const std::lock_guard lock(reads->mutex);
                reads->lookingIn = folder;
            };
            t_lookingIn = &tell;
            for (;;) {
                ImageFileReads::Request request;
                {
                    const std::lock_guard lock(reads->mutex);
                    if (reads->queue.empty()) {
                        reads->reading = false;
                        break;
                    }
                    request = std::move(reads->queue.front());
                    reads->queue.pop_front();
                }
                ImageFileRead read;
                read.done = true;
                const bool jobStream = bool(request.readJob);
                {
                    // Until its look-up looks in a folder: the one the read was asked for in.
                    const std::lock_guard lock(reads->mutex);
                    if (const auto asked = reads->reads.find(request.key); asked != reads->reads.end())
                        reads->lookingIn = asked->second.folder;
                    reads->lookingNext = request.lookIn;
                }
                if (jobStream) {
                    request.readJob(read);
                    request.readJob = nullptr; // the job's file is let go as soon as it is read
                } else if (request.jobRoot) {
                    // The job's own draft first, as GetImageBitmap reads it; one the job does not
                    // hold, or cannot give, is made from the file.
                    try {
                        const storage::StreamPtr stream = openBitmapRecord(
                            request.jobRoot, request.listName, request.storageName, false, request.extraByte);
                        vekImage::BitmapPtr stored = stream ? NewEngineBitmap() : nullptr;
                        if (!stream) {
                            read.jobProblem = QStringLiteral("the job holds no draft of it");
                        } else if (stored && stored->loadFromStream(*stream) == S_OK) {
                            read.draft = std::move(stored);
                            read.fromJob = true;
                        } else {
                            read.jobProblem = stored ? stored->errorText() : QStringLiteral("no bitmap could be made");
                        }
                    } catch (const std::exception& unreadable) {
                        read.jobProblem = QString::fromUtf8(unreadable.what());
                    }
                    request.jobRoot.reset(); // the job's file is let go as soon as it is read
                }
                if (!jobStream && !read.draft) {
                    try {
                        if (!request.jobPath.isEmpty()) {
                            jobFolderAndTitle(request.jobPath, &request.jobFolder, &request.title);
                            const std::lock_guard lock(reads->mutex);
                            reads->jobFolder = request.jobFolder;
                            reads->jobTitle = request.title;
                            reads->jobFolderMade = true;
                        }
                        std::map<QString, FolderListing> listings;
                        const QString path =
                            resolveStored(request.stored, CTheDocument::FileSearch::Images, request.driveMap,
                                          request.jobFolder, request.title, request.searchFolders, listings);
                        vekImage::BitmapPtr draft = NewEngineBitmap();
                        if (!draft || path.isEmpty()) {
                            read.code = E_CANNOT_FIND_IMAGE_FILE;
                            read.problem = QStringLiteral("\"%1\" cannot be found (looked in %2)")
                                               .arg(request.stored, request.lookedIn);
                        } else {
                            draft->setDraftLimit(request.draftLimit);
                            draft->setSaveFormat(0, 0);
                            tell(folderOf(path));
                            if (draft->loadFile(path) == S_OK) {
                                read.draft = std::move(draft);
                            } else {
                                read.code = E_CANNOT_OPEN_IMAGE_FILE;
                                read.problem =
                                    QStringLiteral("\"%1\" cannot be opened: %2").arg(path, draft->errorText());
                            }
                        }
                    } catch (const std::exception& failure) {
                        read.code = E_CANNOT_OPEN_IMAGE_FILE;
                        read.problem = QString::fromUtf8(failure.what());
                    }
                }
                read.ended = std::chrono::steady_clock::now();
                const std::lock_guard lock(reads->mutex);
                if (const auto found = reads->reads.find(request.key); found != reads->reads.end()) {
                    read.folder = found->second.folder;
                    found->second = std::move(read);
                }
                reads->ended.notify_all();
                // The pages are told once every read asked for has ended.
                if (reads->queue.empty() && reads->owner)
                    if (QCoreApplication* app = QCoreApplication::instance())
                        QMetaObject::invokeMethod(
                            app,
                            [reads] {
                                {
                                    const std::lock_guard lock(reads->mutex);
                                    if (!reads->owner)
                                        return;
                                }
                                ImageFilesRead event;
                                GetApplicationEventSource().Fire(&event);
                            },
                            Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: read here, as outside the wait.
        lock.lock();
        reads->reading = false;
        reads->queue.clear();
        reads->reads.erase(key);
        read.done = true;
        read.here = true;
        return read;
    }
    return waitBriefly(reads, std::unique_lock(reads->mutex), key);
}

QString fileStateOf(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo file(path);
    if (!file.exists())
        return {};
    return QStringLiteral("%1|%2|%3").arg(path).arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
}

} // namespace

QString CTheDocument::ImageFileState(const QString& key)
{
    const QString stored = GetImageFileText(key);
    if (!onInterfaceThreadWaiting())
        return fileStateOf(ResolveFilePath(stored));
    ImagesState& images = Images();
    loadDriveMap(images);
    const std::shared_ptr<ImageFileReads> reads = fileReadsFor(images, this, m_jobPath);
    std::unique_lock lock(reads->mutex);
    ImageFileReads::StateLook& look = reads->states[key];
    const QString answer = look.known ? look.state : QStringLiteral("(being looked at)");
    if (look.looking)
        return answer;
    look.looking = true;
    ImageFileReads::Request request;
    request.key = key;
    request.stored = stored;
    request.driveMap = images.driveMap;
    const bool folderKnown = images.jobFolderOf == m_jobPath || reads->jobFolderMade;
    request.jobPath = folderKnown ? QString() : m_jobPath;
    request.jobFolder = images.jobFolderOf == m_jobPath ? images.jobFolder : reads->jobFolder;
    request.title = images.jobFolderOf == m_jobPath ? images.jobTitle : reads->jobTitle;
    request.searchFolders = GetSearchPaths().images.folders;
    lock.unlock();
    const auto lookAt = [reads, request]() mutable {
        QString state;
        try {
            if (!request.jobPath.isEmpty())
                jobFolderAndTitle(request.jobPath, &request.jobFolder, &request.title);
            std::map<QString, FolderListing> listings;
            state = fileStateOf(resolveStored(request.stored, CTheDocument::FileSearch::Images, request.driveMap,
                                              request.jobFolder, request.title, request.searchFolders, listings));
        } catch (const std::exception&) {
        }
        const std::lock_guard lock(reads->mutex);
        ImageFileReads::StateLook& look = reads->states[request.key];
        look.state = state;
        look.known = true;
        look.looking = false;
    };
    try {
        std::thread(lookAt).detach();
    } catch (const std::system_error&) {
        lock.lock();
        reads->states[key].looking = false;
    }
    return answer;
}

void CTheDocument::ForgetFailedFileReads()
{
    ImagesState& images = Images();
    if (!images.fileReads)
        return;
    const std::lock_guard lock(images.fileReads->mutex);
    // A failure, or a result that stands (a file not found); what a read gave stays until taken.
    std::erase_if(images.fileReads->reads, [](const auto& read) {
        return read.second.done && (read.second.code != S_OK || read.second.stands);
    });
}

void CTheDocument::dropFileReads()
{
    ImagesState& images = Images();
    if (!images.fileReads)
        return;
    const std::lock_guard lock(images.fileReads->mutex);
    images.fileReads->owner = nullptr;
}

std::shared_ptr<vekImage::IBitmap> CTheDocument::GetImageBitmap(const QString& key, int mode)
{
    if (mode < 0 || mode > 4)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 1267);
    ImageListSelection select(*this, key);
    const ImageRecord record = recordOf(FindImage(0), key);
    if (record.flags & ImageRecord::Excluded)
        return nullptr;
    if (auto hit = GetCachedImageObject(key, mode))
        return hit;
    // A draft the job cannot give (none stored, or a body in another program's engine form) is
    // made from the image's file, for this session only (the job keeps what it has). Where the
    // job's file is on a share, the interface thread's reads of it wait with the file's: the
    // share may not answer.
    const bool jobOffThread = onInterfaceThreadWaiting() && jobMayStopAnswering();
    HRESULT jobError = S_OK;
    QString jobProblem;
    vekImage::BitmapPtr draft;
    try {
        if (!jobOffThread) {
            draft = LoadBitmapStream(record.id.text(), false);
            if (!draft) {
                jobError = STG_E_FILENOTFOUND;
                jobProblem = QStringLiteral("the job holds no draft of it");
            }
        }
    } catch (const ComError& unreadable) {
        jobError = unreadable.error();
        jobProblem = QString::fromUtf8(unreadable.what());
    } catch (const CMyException& missing) {
        jobError = missing.Error();
        jobProblem = missing.Error() == STG_E_FILENOTFOUND || missing.Error() == STG_E_PATHNOTFOUND
            ? QStringLiteral("the job holds no draft of it")
            : missing.message();
    }
    if (!draft && onInterfaceThreadWaiting()) {
        // Read on a thread of its own: the photo's folder may be on a share that does not answer.
        const ImageFileRead read = readOffThread(key, record.name, jobOffThread ? record.id.text() : QString());
        if (!read.done)
            throwPending(record.name, read.folder);
        if (!read.draft && read.code != S_OK)
            throw CMyException(
                read.code,
                QStringLiteral("The draft of image %1 (\"%2\") cannot be read from the job (%3), nor made from "
                               "its file: %4")
                    .arg(record.id.text(), record.name, jobOffThread ? read.jobProblem : jobProblem, read.problem));
        draft = read.draft;
        // As a load from the job leaves it: later work on it reports through the job's events.
        if (draft && read.fromJob)
            draft->setEvents(Images().events);
    }
    if (!draft) {
        try {
            draft = NewEngineBitmap();
            const QString path = ResolveFilePath(record.name);
            if (!draft || path.isEmpty())
                throw CMyException(E_CANNOT_FIND_IMAGE_FILE,
                                   QStringLiteral("\"%1\" cannot be found (looked in %2)").arg(record.name, searchedFolders(*this)));
            draft->setDraftLimit(m_draftSize);
            draft->setSaveFormat(0, 0);
            if (loadBitmapFile(draft, path, nullptr) != S_OK)
                throw CMyException(E_CANNOT_OPEN_IMAGE_FILE,
                                   QStringLiteral("\"%1\" cannot be opened: %2").arg(path, draft->errorText()));
        } catch (const std::exception& file) {
            // A file that is missing or unreadable is what the user can mend: the failure carries
            // its code, so that a page asks Abort, Retry or Ignore as for the full picture.
            throw CMyException(FileErrorOr(file, jobError),
                               QStringLiteral("The draft of image %1 (\"%2\") cannot be read from the job (%3), nor made from "
                                              "its file: %4")
                                   .arg(record.id.text(), record.name, jobProblem, QString::fromUtf8(file.what())));
        }
    }
    Images().cache.Put(key, draft, record.adjustments, record.chromaKey(), record.rotation);
    return GetCachedImageObject(key, mode);
}

bool CTheDocument::LoadImageToObject(const QString& key, const std::shared_ptr<vekImage::IBitmap>& target)
{
    const vekImage::BitmapPtr bitmap = GetImageBitmap(key, 0);
    if (!bitmap || !target)
        return false;
    vekImage::checkEngineResult(target->copyFrom(*bitmap), vekImage::IBitmap::kIid);
    return true;
}

std::shared_ptr<vekImage::IBitmap> CTheDocument::RefreshImage(const QString& key, bool decodeWhenNeeded)
{
    ImageListSelection select(*this, key);
    const ImagesList& list = FindImage(0);
    const ImageRecord record = recordOf(list, key);
    if (record.flags & ImageRecord::Excluded)
        return nullptr;
    const bool unchanged = record.ChangesNothing();
    vekImage::BitmapPtr bitmap;
    if (record.IsExternalFile()) {
        bitmap = LoadImageFile(key, decodeWhenNeeded && unchanged); // corrections included
    } else {
        // A final the job cannot give (none stored, or in another program's engine form): the
        // image's file stands in for it.
        HRESULT jobError = S_OK;
        QString jobProblem;
        try {
            bitmap = LoadBitmapStream(record.id.text(), true);
            if (!bitmap) {
                jobError = STG_E_FILENOTFOUND;
                jobProblem = QStringLiteral("the job holds no picture of it");
            }
        } catch (const ComError& unreadable) {
            jobError = unreadable.error();
            jobProblem = QString::fromUtf8(unreadable.what());
        } catch (const CMyException& missing) {
            jobError = missing.Error();
            jobProblem = missing.Error() == STG_E_FILENOTFOUND || missing.Error() == STG_E_PATHNOTFOUND
                ? QStringLiteral("the job holds no picture of it")
                : missing.message();
        }
        const bool fromFile = !bitmap;
        if (fromFile) {
            try {
                bitmap = LoadImageFile(key, decodeWhenNeeded && unchanged);
            } catch (const std::exception& file) {
                throw CMyException(FileErrorOr(file, jobError),
                                   QStringLiteral("The picture of image %1 (\"%2\") cannot be read from the job (%3), nor "
                                                  "loaded from its file: %4")
                                       .arg(record.id.text(), record.name, jobProblem, QString::fromUtf8(file.what())));
            }
        }
        if (bitmap && !fromFile)
            ApplyBitmapAdjustments(bitmap, list.GetCorrections(record));
    }
    if (!bitmap)
        return nullptr;
    if (!RotateImageBitmap(*bitmap, record.rotation))
        return nullptr;
    if (!KeyImageBitmap(bitmap, record.chromaKey(), record.rotation))
        return nullptr;
    AdjustImageBitmap(bitmap, record.adjustments);
    return bitmap;
}

namespace {

// The upright size a picture file's header gives, without decoding its pixels; empty when the
// header cannot tell.
QSize UprightFileSize(const QString& path)
{
    vekImage::JpegInfo jpeg;
    if (vekImage::readJpegFileInfo(path, &jpeg)) {
        // Orientations 5 to 8 turn the picture a quarter.
        const bool turned = jpeg.orientation >= 5 && jpeg.orientation <= 8;
        return turned ? QSize(jpeg.height, jpeg.width) : QSize(jpeg.width, jpeg.height);
    }
    QFile file;
    if (!storage::openRegularFile(file, path, nullptr))
        return {};
    QImageReader reader(&file);
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    return (reader.transformation() & QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
}

} // namespace

bool CTheDocument::IsImageWide(const QString& key)
{
    // A draft at hand answers; else the file's header, so that a page learns its shape without a
    // decode, and a file that is missing is met where the page asks about its picture.
    if (IsImageExcluded(key))
        return false;
    if (const vekImage::BitmapPtr cached = GetCachedImageObject(key, 0))
        return cached->width() > cached->height();
    // Where the file is read on a thread of its own, the draft it makes tells the shape.
    const QString path = onInterfaceThreadWaiting() ? QString() : ResolveFilePath(GetImageFileText(key));
    if (!path.isEmpty()) {
        ImageFileLoadWait* const wait = ImageFileLoadWait::current();
        QSize size;
        if (wait && wait->sizes.count(path)) {
            size = wait->sizes[path];
        } else if (!wait || !wait->mayWaitOnShare(path)) {
            size = UprightFileSize(path);
            if (wait)
                wait->sizes.emplace(path, size);
        } else {
            const auto read = std::make_shared<QSize>();
            ImageFileLoadWait::Call(waitedFolderOf(*wait, path), QFileInfo(path).fileName(),
                                    [read, path] { *read = UprightFileSize(path); });
            size = *read;
            if (wait)
                wait->sizes.emplace(path, size);
        }
        if (!size.isEmpty())
            return size.width() > size.height();
    }
    const vekImage::BitmapPtr draft = GetImageBitmap(key, 0);
    return draft && draft->width() > draft->height();
}

// ---- the engine's progress ----

bool DocumentBitmapEvents::progress(vekImage::BitmapTask task, int done, int total)
{
    if (m_handler)
        m_handler(task, done, total);
    return !m_cancelled.load();
}
