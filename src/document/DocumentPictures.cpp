// The job's graphics, masks and backgrounds: their sections ("@Graphics", "@Masks",
// "@Backgrounds"), their picture streams, the purges at save, and the look-ups of masks and
// backgrounds for drawing. The graphic look-up by name lives with the graphics caches.
#include "document/Document.h"
#include "document/DocumentPictures.h"
#include "document/DocumentState.h"

#include "details/DetailsFields.h"
#include "details/ImageCaches.h"
#include "details/ImageProcessing.h"
#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/RuntimeBitmap.h"
#include "joblists/PictureStreams.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace {

const QString kGraphics = QStringLiteral("@Graphics");
const QString kMasks = QStringLiteral("@Masks");
const QString kBackgrounds = QStringLiteral("@Backgrounds");
const QString kPicturesList = QStringLiteral("@List");
const QString kLinks = QStringLiteral("@Links");
constexpr const char* kPicturesUnit = "DocumentPictures.cpp";
constexpr std::int64_t kDefaultDraftBytes = 524288;

enum PictureStrings : int {
    IDS_PICTURES_READ_ONLY = 2460,
    IDS_PICTURES_MISSING = 2461,
};

void registerPictureStrings()
{
    static const bool done = [] {
        ui::addStrings({
            {IDS_PICTURES_READ_ONLY, "This job was opened read-only, so its pictures cannot be changed."},
            {IDS_PICTURES_MISSING, "These pictures could not be found, or are stored in a form this program cannot "
                                   "read, and were left out:\n%1"},
        });
        return true;
    }();
    (void)done;
}

struct SectionLines {
    const char* unit;
    int list;
    int links;
};
constexpr SectionLines kGraphicsLines{"DocumentGraphics", 51, 63};
constexpr SectionLines kMasksLines{"DocumentMasks", 52, 64};
constexpr SectionLines kBackgroundsLines{"DocumentBackgrounds", 52, 64};

const SectionLines& linesOf(const QString& storageName)
{
    if (storageName == kGraphics)
        return kGraphicsLines;
    return storageName == kMasks ? kMasksLines : kBackgroundsLines;
}

} // namespace

CTheDocument::PicturesState& CTheDocument::Pictures() const { return d->pictures; }

void CTheDocument::RequireWritable() const
{
    if (!m_readOnly)
        return;
    registerPictureStrings();
    throw CMyException(STG_E_ACCESSDENIED, ui::loadString(IDS_PICTURES_READ_ONLY));
}

const QStringList& CTheDocument::GetMissingPictures() const { return Pictures().missing; }

void CTheDocument::ClearMissingPictures() { Pictures().missing.clear(); }

void CTheDocument::ShowMissingPictures()
{
    QStringList& missing = Pictures().missing;
    if (missing.isEmpty())
        return;
    registerPictureStrings();
    const QString text = ui::loadString(IDS_PICTURES_MISSING).arg(missing.join(QLatin1Char('\n')));
    missing.clear();
    ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
}

void CTheDocument::ReportMissingPicture(const QString& name)
{
    if (!Pictures().missing.contains(name))
        Pictures().missing.append(name);
}

// ---- sections ----

bool CTheDocument::CanPurgePictures(const PictureSection& section) const
{
    // An images list or a link table the file did not give in full would make every link look
    // dangling: nothing is purged against it.
    return !section.unread && !IsImagesListUnread(kIndividualImages) && !IsImagesListUnread(kGroupImages);
}

void CTheDocument::ReadPictureSection(const QString& storageName, PictureSection& section)
{
    section.unread = false;
    section.purged = false;
    storage::StoragePtr storage;
    if (!TryOpenStorage(m_root, storageName, &storage))
        return;
    const SectionLines& lines = linesOf(storageName);
    const QString listPath = storageName + QLatin1Char('/') + kPicturesList;
    ReadSection(
        listPath,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStream(storage, kPicturesList, &stream))
                return;
            SectionReader reader(stream);
            ReadSectionWord(reader.archive, lines.unit, lines.list);
            section.list.Read(reader.archive);
            RememberSection(listPath, {section.list.GetGeneration()}, {});
        },
        [&] {
            section.list.Clear();
            section.unread = true;
        },
        [&] { return Generations{section.list.GetGeneration()}; });
    const QString linksPath = storageName + QLatin1Char('/') + kLinks;
    ReadSection(
        linksPath,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStream(storage, kLinks, &stream))
                return;
            SectionReader reader(stream);
            ReadSectionWord(reader.archive, lines.unit, lines.links);
            section.links.Read(reader.archive);
            RememberSection(linksPath, {section.links.GetGeneration()}, {});
        },
        [&] {
            section.links.Clear();
            section.unread = true;
        },
        [&] { return Generations{section.links.GetGeneration()}; });
}

void CTheDocument::WritePictureSection(const QString& storageName, PictureSection& section)
{
    const QString listPath = storageName + QLatin1Char('/') + kPicturesList;
    const QString linksPath = storageName + QLatin1Char('/') + kLinks;
    const Generations listGeneration{section.list.GetGeneration()};
    const Generations linksGeneration{section.links.GetGeneration()};
    // Lists and links that did not change since they were read or saved cost the save nothing:
    // not even their storage is opened.
    const auto listMemo = m_sectionMemos.find(listPath);
    const auto linksMemo = m_sectionMemos.find(linksPath);
    if (listMemo != m_sectionMemos.end() && listMemo->second.generations == listGeneration
        && linksMemo != m_sectionMemos.end() && linksMemo->second.generations == linksGeneration) {
        m_savingMemos[listPath] = listMemo->second;
        m_savingMemos[linksPath] = linksMemo->second;
        return;
    }
    const storage::StoragePtr storage = OpenOrCreateStorage(m_root, storageName, SectionWriteMode());
    SaveSection(storage, listPath, listGeneration, [&](vek::Archive& archive) {
        archive.WriteWord(0x0100);
        section.list.Write(archive);
    });
    SaveSection(storage, linksPath, linksGeneration, [&](vek::Archive& archive) {
        archive.WriteWord(0x0100);
        section.links.Write(archive);
    });
}

void CTheDocument::CheckPictureListsInPlace()
{
    // The three lists share one form: one read in another's place (masks in the backgrounds'
    // storage, say) reads without a complaint, and a save would make the swap for good. The
    // picture streams beside each list ("-" and the id) give it away, as the values give away
    // subjects and folders: a list none of whose pictures are beside it, some beside another.
    PicturesState& pictures = Pictures();
    struct Place {
        const QString& storageName;
        PictureSection& section;
        QSet<QString> streams = {};
    };
    Place places[] = {{kGraphics, pictures.graphicsSection},
                      {kMasks, pictures.masksSection},
                      {kBackgrounds, pictures.backgroundsSection}};
    for (Place& place : places) {
        storage::StoragePtr storage;
        std::vector<storage::StatInfo> elements;
        try {
            if (!TryOpenStorage(m_root, place.storageName, &storage) || FAILED(storage->enumElements(&elements)))
                continue;
        } catch (const CMyException&) {
            continue; // a storage the file's structure has lost gives no evidence either way
        }
        for (const storage::StatInfo& element : elements) {
            if (element.type == storage::ElementType::Stream && element.name.startsWith(QLatin1Char('-')))
                place.streams.insert(element.name.mid(1));
        }
    }
    constexpr int kSample = 256;
    std::vector<Place*> foreign;
    for (Place& place : places) {
        const QString listPath = place.storageName + QLatin1Char('/') + kPicturesList;
        if (IsSectionFaulted(listPath))
            continue; // named already
        int mine = 0;
        int other = 0;
        int looked = 0;
        for (const auto& entry : place.section.list.GetRecords()) {
            if (++looked > kSample)
                break;
            const QString& id = entry.first.text();
            if (place.streams.contains(id))
                ++mine;
            else if (std::any_of(std::begin(places), std::end(places),
                                 [&](const Place& another) { return another.streams.contains(id); }))
                ++other;
        }
        if (other > 0 && mine == 0)
            foreign.push_back(&place);
    }
    for (Place* place : foreign) {
        place->section.list.Clear();
        place->section.unread = true;
        const QString listPath = place->storageName + QLatin1Char('/') + kPicturesList;
        NoteSectionFault({listPath, SectionFault::Foreign, QString(), true, QString()},
                         {place->section.list.GetGeneration()});
    }
}

QByteArray CTheDocument::ReadPictureStream(const QString& storageName, const QString& id)
{
    if (storageName == kGraphics) {
        const auto pending = Pictures().pendingGraphics.find(id);
        if (pending != Pictures().pendingGraphics.end())
            return pending->second;
    }
    if (!m_root)
        return {};
    const auto read = [](const storage::StoragePtr& root, const QString& storageName, const QString& id) {
        storage::StoragePtr storage;
        storage::StreamPtr stream;
        if (!TryOpenStorage(root, storageName, &storage) || !TryOpenStream(storage, QLatin1Char('-') + id, &stream))
            return QByteArray();
        QByteArray bytes = ReadWholeStream(stream);
        if (bytes.isNull())
            bytes = QByteArray(""); // there, but empty: not the same as absent
        return bytes;
    };
    if (onInterfaceThreadWaiting() && jobMayStopAnswering()) {
        // The window's pages, a job on a share: read on the thread that reads their photos, so that
        // a share that stops answering holds that thread, and the page waits with a note. What it
        // gave is kept until the job's pictures are written, for the other qualities asked of it.
        const QString key = storageName + QLatin1Char('/') + id;
        std::map<QString, QByteArray>& kept = Pictures().readForWindow;
        if (const auto found = kept.find(key); found != kept.end())
            return found->second;
        QByteArray bytes = std::any_cast<QByteArray>(readForPages(
            key, id, [read, root = m_root, storageName, id](bool*) { return std::any(read(root, storageName, id)); }));
        kept[key] = bytes;
        return bytes;
    }
    if (!ImageFileLoadWait::current() || !jobMayStopAnswering())
        return read(m_root, storageName, id);
    // In a print run, a job on a share is read on the run's file thread: one that stops answering
    // holds that thread, and the Printing dialog names the job's folder. The thread keeps the file
    // it reads.
    const auto bytes = std::make_shared<QByteArray>();
    const QFileInfo job(m_jobPath);
    ImageFileLoadWait::Call(
        job.absolutePath(), job.fileName(),
        [bytes, read, root = m_root, storageName, id] { *bytes = read(root, storageName, id); },
        ImageFileLoadWait::Kind::Job);
    return std::move(*bytes);
}

void CTheDocument::PurgeLinkedPictures(const QString& storageName, PictureSection& section,
                                       const std::function<void(const QString&)>& dropCached)
{
    if (!m_root || !CanPurgePictures(section))
        return;
    const ImagesList& individual = FindImage(kIndividualImages);
    const ImagesList& group = FindImage(kGroupImages);
    auto dependsOn = [&] {
        return std::array<std::uint64_t, 3>{individual.GetMembershipGeneration(), group.GetMembershipGeneration(),
                                            section.links.GetGeneration()};
    };
    // Picture streams come only with the file, and links dangle only when images or links
    // change: after a purge that left everything linked, none is needed until then.
    if (section.purged && section.purgedAt == dependsOn())
        return;

    // Links to images that are in neither list go. The ids are taken once for both kinds: one
    // look-up in a set is far cheaper than one in each list under its lock.
    PicturesState& pictures = Pictures();
    const std::array<std::uint64_t, 2> membership{individual.GetMembershipGeneration(), group.GetMembershipGeneration()};
    if (!pictures.imageIdsTaken || pictures.imageIdsAt != membership) {
        pictures.imageIds.clear();
        pictures.imageIds.reserve(individual.GetCount() + group.GetCount());
        for (const ImagesList* list : {&individual, &group})
            list->ForEach([&](const ImageRecord& image) { pictures.imageIds.insert(image.id.text()); });
        pictures.imageIdsAt = membership;
        pictures.imageIdsTaken = true;
    }
    bool changed = false;
    const CObjectIDList parents = section.links.GetParents();
    for (const QString& parent : parents.GetConst()) {
        const CObjectIDList children = section.links.GetChildren(parent);
        for (const QString& child : children.GetConst()) {
            const bool exists = child.startsWith(QLatin1Char('@'))
                                    ? individual.HasNumber(CObjectID::Value(child.mid(1)))
                                    : pictures.imageIds.contains(child);
            if (!exists) {
                section.links.UnlinkChild(child);
                changed = true;
            }
        }
    }
    // Then the picture streams no image is linked to, with their list entries.
    storage::StoragePtr storage;
    if (TryOpenStorage(m_root, storageName, &storage)) {
        std::vector<storage::StatInfo> elements;
        const HRESULT hr = storage->enumElements(&elements);
        if (FAILED(hr))
            throw CMyException(hr, "hr", kPicturesUnit, __LINE__);
        storage.reset();
        QSet<QString> linked;
        const CObjectIDList linkedParents = section.links.GetParents();
        for (const QString& parent : linkedParents.GetConst())
            linked.insert(parent);
        QStringList unlinked;
        for (const storage::StatInfo& element : elements) {
            if (element.name.startsWith(QLatin1Char('-')) && !linked.contains(element.name.mid(1)))
                unlinked.append(element.name.mid(1));
        }
        if (!unlinked.isEmpty()) {
            Pictures().readForWindow.clear();
            storage = OpenOrCreateStorage(m_root, storageName, SectionWriteMode());
            for (const QString& id : unlinked) {
                if (section.list.Contains(id))
                    section.list.Remove(id);
                DeleteStorageElement(storage, QLatin1Char('-') + id);
                dropCached(id);
            }
            changed = true;
        }
    }
    section.purged = true;
    section.purgedAt = dependsOn();
    if (changed)
        SetDirty(true);
}

// ---- graphics ----

CGraphics& CTheDocument::GetGraphics() { return Pictures().graphics; }
CObjectLinksOneMany& CTheDocument::GetGraphicLinks() { return Pictures().graphicsSection.links; }
GraphicCache& CTheDocument::GetGraphicCache(bool final)
{
    return final ? Pictures().finalGraphics : Pictures().draftGraphics;
}

storage::StoragePtr CTheDocument::OpenGraphicsStorage()
{
    Pictures().readForWindow.clear();
    return OpenOrCreateStorage(m_root, kGraphics, SectionWriteMode());
}

void CTheDocument::ReadGraphics()
{
    Pictures().pendingGraphics.clear();
    ReadPictureSection(kGraphics, Pictures().graphicsSection);
}

void CTheDocument::WriteGraphics()
{
    PicturesState& pictures = Pictures();
    if (!pictures.pendingGraphics.empty()) {
        const storage::StoragePtr storage = OpenGraphicsStorage();
        for (const auto& [id, bytes] : pictures.pendingGraphics) {
            if (bytes.isNull()) {
                (void)DeleteStorageElement(storage, GetGraphicStreamName(id)); // an absent stream is no failure
                continue;
            }
            const QString name = GetGraphicStreamName(id);
            storage::StreamPtr stream;
            try {
                stream = OpenOrCreateStream(storage, name, SectionWriteMode());
            } catch (const CMyException&) {
                // The old stream is damaged where it lies: the new picture replaces it whole.
                if (FAILED(DeleteStorageElement(storage, name)))
                    throw;
                stream = OpenOrCreateStream(storage, name, SectionWriteMode());
            }
            vek::ArchiveStream archive(stream);
            archive.Seek(0, vek::ArchiveBegin);
            archive.WriteBytes(bytes.constData(), std::uint32_t(bytes.size()));
            archive.Truncate();
        }
        pictures.pendingGraphics.clear();
    }
    WritePictureSection(kGraphics, pictures.graphicsSection);
}

void CTheDocument::ClearGraphics()
{
    PicturesState& pictures = Pictures();
    pictures.readForWindow.clear();
    pictures.graphics.Clear();
    pictures.graphicsSection.links.Clear();
    pictures.graphicsSection.unread = false;
    pictures.graphicsSection.purged = false;
    pictures.pendingGraphics.clear();
    pictures.draftGraphics.Clear();
    pictures.finalGraphics.Clear();
    pictures.usedGraphics.clear();
    pictures.missing.clear();
}

QString CTheDocument::GetGraphicFile(const QString& id) const
{
    const CGraphics& graphics = Pictures().graphics;
    return graphics.Contains(id) ? graphics.Get(id).text : QString();
}

void CTheDocument::SetGraphicFile(const QString& id, const CGraphicImage& graphic, const QString* filePath)
{
    RequireWritable();
    PicturesState& pictures = Pictures();
    // Both qualities go: output kept printing the old picture when only the draft went.
    pictures.draftGraphics.Remove(id);
    pictures.finalGraphics.Remove(id);
    const bool leaveOutFinal = filePath && !filePath->isEmpty();
    StoreGraphic(id, leaveOutFinal, graphic);
    const QString file = filePath ? *filePath : QString();
    if (pictures.graphics.Contains(id)) {
        pictures.graphics.Get(id).text = file;
    } else {
        pictures.graphics.Set(id, PictureRecord{file, QString(), 0});
    }
    SetDirty(true);
}

void CTheDocument::StoreGraphic(const QString& id, bool leaveOutFinal, const CGraphicImage& graphic)
{
    RequireWritable();
    const std::int64_t draftBytes = m_draftSize > 0 ? m_draftSize : kDefaultDraftBytes;
    QByteArray bytes = picturestreams::ComposeGraphicStream(graphic, leaveOutFinal, std::uint64_t(draftBytes));
    if (bytes.isNull())
        bytes = QByteArray("");
    Pictures().pendingGraphics[id] = std::move(bytes);
}

GraphicFileRead ReadGraphicFile(const QString& path, const QDateTime& unchangedSince)
{
    // Made here, where the engine's classes are registered; only loaded on the thread.
    vekImage::BitmapPtr bitmap = NewEngineBitmap();
    if (bitmap)
        bitmap->setSaveFormat(0, 0);
    auto object = std::make_shared<vekImage::GraphicFile>();
    const auto read = std::make_shared<GraphicFileRead>();
    const QFileInfo file(path);
    ImageFileLoadWait::Call(
        file.absolutePath(), file.fileName(),
        [read, bitmap, object, path, unchangedSince] {
            read->modified = QFileInfo(path).lastModified();
            if (!read->modified.isValid() || (unchangedSince.isValid() && read->modified == unchangedSince))
                return;
            if (bitmap && bitmap->loadFile(path) == S_OK)
                read->bitmap = bitmap;
            else if (object->loadFile(path) == S_OK)
                read->object = object;
        },
        ImageFileLoadWait::Kind::Graphic);
    return std::move(*read);
}

CGraphicImage CTheDocument::LoadGraphic(const QString& id, bool final)
{
    // The graphic's own file, standing in for what the job cannot give; empty with the reason.
    const auto fromItsFile = [&](QString* problem) -> CGraphicImage {
        const QString file = GetGraphicFile(id);
        QString path;
        GraphicFileRead read;
        if (!file.isEmpty() && onInterfaceThreadWaiting()) {
            // The window's pages: looked up and read on their reading thread, as the job is.
            read = lookUpGraphicForPages(
                QStringLiteral("graphic own file/") + id, file,
                [file](const std::function<QString(const QString&, FileSearch)>& lookUp) {
                    return lookUp(file, FileSearch::Images);
                },
                true, &path);
        } else if (!file.isEmpty()) {
            path = ResolveFilePath(file);
            if (!path.isEmpty())
                read = ReadGraphicFile(path);
        }
        if (path.isEmpty()) {
            *problem = file.isEmpty() ? QStringLiteral("the job names no file for it")
                                      : QStringLiteral("\"%1\" cannot be found").arg(file);
            return {};
        }
        if (const vekImage::BitmapPtr& bitmap = read.bitmap) {
            const std::int64_t draftBytes = m_draftSize > 0 ? m_draftSize : kDefaultDraftBytes;
            return CGraphicImage(final ? bitmap : CreateRuntimeBitmap(bitmap, std::uint64_t(draftBytes), false));
        }
        if (read.object)
            return CGraphicImage(read.object);
        *problem = QStringLiteral("\"%1\" cannot be opened").arg(path);
        return {};
    };
    QString problem;
    // A stream damaged where it lies (its chain cut, or in sectors the file calls free or gives
    // another stream) is no reason to lose the graphic: its own file stands in, as for an image,
    // and without one the message names the graphic and where it lies.
    QByteArray bytes;
    try {
        bytes = ReadPictureStream(kGraphics, id);
    } catch (const FileReadPending&) {
        throw; // the page is made again once it is read
    } catch (const CMyException& damaged) {
        CGraphicImage graphic = fromItsFile(&problem);
        if (graphic.GetKind() != CGraphicImage::None)
            return graphic;
        throw CMyException(damaged.Error(),
                           QStringLiteral("The graphic %1 cannot be read from the job (section \"%2/-%1\": %3), nor "
                                          "loaded from its file: %4. A new picture for it replaces the damaged one.")
                               .arg(id, kGraphics, damaged.message(), problem));
    }
    if (bytes.isNull())
        return {};
    picturestreams::GraphicFault fault = picturestreams::GraphicFault::None;
    CGraphicImage graphic = picturestreams::ParseGraphicStream(bytes, final, &fault);
    if (fault != picturestreams::GraphicFault::ForeignBody)
        return graphic;
    // Another program's engine wrote the pictures: the graphic's own file stands in, for the
    // draft too; without one the job cannot give this graphic, and says so once.
    graphic = fromItsFile(&problem);
    if (graphic.GetKind() == CGraphicImage::None)
        ReportMissingPicture(id);
    return graphic;
}

std::int32_t CTheDocument::GetStoredGraphicKind(const QString& id)
{
    const QByteArray bytes = ReadPictureStream(kGraphics, id);
    return bytes.isNull() ? 0 : picturestreams::ParseGraphicKind(bytes);
}

std::pair<std::int32_t, vekImage::BitmapPtr> CTheDocument::ReadGraphicTransparency(const QString& id)
{
    const QByteArray bytes = ReadPictureStream(kGraphics, id);
    if (bytes.isNull())
        return {-1, nullptr};
    return picturestreams::ParseGraphicTransparency(bytes);
}

void CTheDocument::DeleteGraphicStream(const QString& id)
{
    RequireWritable();
    Pictures().pendingGraphics[id] = QByteArray();
}

void CTheDocument::RemoveGraphic(const QString& id)
{
    PicturesState& pictures = Pictures();
    if (!pictures.graphics.Contains(id))
        return;
    RequireWritable();
    pictures.draftGraphics.Remove(id);
    pictures.finalGraphics.Remove(id);
    pictures.graphics.Remove(id);
    DeleteGraphicStream(id);
    SetDirty(true);
}

namespace {

// The graphic ids named by one holder's values: the values of fields whose type is graphic.
void collectNamed(const DetailsValues& values, const std::set<CObjectID>& graphicFields, std::set<CObjectID>& out)
{
    if (graphicFields.empty() || values.IsEmpty())
        return;
    for (const auto& [field, value] : values.GetMap()) {
        if (graphicFields.count(field) == 0)
            continue;
        const QString text = ValueToText(value);
        if (!text.isEmpty())
            out.insert(CObjectID(text));
    }
}

void addGraphicFields(const DetailsFields& fields, std::set<CObjectID>& out)
{
    for (int i = 0; i < fields.GetCount(); ++i)
        if (fields.GetAt(i).type == FieldTypeGraphic)
            out.insert(CObjectID(fields.GetAt(i).id));
}

// A holder with fields of its own: the job's graphic fields and its own.
void collectWithOwn(const DetailsValues& values, const Details& own, const std::set<CObjectID>& graphicFields,
                    std::set<CObjectID>& out)
{
    collectNamed(values, graphicFields, out);
    if (own.fields.GetCount() == 0)
        return;
    std::set<CObjectID> ownFields;
    addGraphicFields(own.fields, ownFields);
    collectNamed(own.values, ownFields, out);
}

} // namespace

std::set<CObjectID> CTheDocument::CollectUsedGraphics() const
{
    // Every holder of detail values counts: a graphic moved from the images to a subject or a
    // folder was deleted at save while only the images were asked.
    const DetailsDefinitions& definitions = d->definitions;
    std::set<CObjectID> fileFields, folderFields, itemFields, imageFields;
    addGraphicFields(definitions.File, fileFields);
    addGraphicFields(definitions.Folders, folderFields);
    addGraphicFields(definitions.Items, itemFields);
    addGraphicFields(definitions.Images, imageFields);

    std::set<CObjectID> used;
    collectWithOwn(d->fileValues, d->fileDetails, fileFields, used);
    for (int i = 0; i < d->folders.GetCount(); ++i) {
        const FolderRecord& folder = d->folders.GetAt(i);
        collectWithOwn(folder.values, folder.details, folderFields, used);
    }
    for (int i = 0; i < d->items.GetCount(); ++i) {
        const ItemRecord& item = d->items.GetAt(i);
        collectWithOwn(item.values, item.details, itemFields, used);
    }
    for (std::int32_t listId : {kIndividualImages, kGroupImages}) {
        FindImage(listId).ForEach([&](const ImageRecord& image) {
            collectWithOwn(image.values, image.details, imageFields, used);
        });
    }
    // Groups and composites carry values of the folder fields.
    const CObjectIDList groups = d->groups.GetIDs();
    for (const QString& id : groups.GetConst())
        collectNamed(d->groups.Get(id).values, folderFields, used);
    const CObjectIDList composites = d->composites.GetIDs();
    for (const QString& id : composites.GetConst())
        collectNamed(d->composites.Get(id).values, folderFields, used);
    return used;
}

void CTheDocument::ResetUsedGraphics()
{
    // A job without graphics has none to keep track of: what its values name counts from the
    // first save that finds graphics in the job.
    Pictures().usedGraphics = Pictures().graphics.GetCount() == 0 ? std::set<CObjectID>() : CollectUsedGraphics();
}

void CTheDocument::PurgeUnusedGraphics()
{
    PicturesState& pictures = Pictures();
    if (pictures.graphics.GetCount() == 0) {
        pictures.usedGraphics.clear();
        return;
    }
    std::set<CObjectID> used = CollectUsedGraphics();
    // Values the file did not give in full would make graphics look unused: nothing goes then.
    const bool complete = CanPurgePictures(pictures.graphicsSection) && m_sectionFaults.empty()
                          && !m_compositeListUnread && !m_groupsUnread;
    if (complete) {
        for (const CObjectID& id : pictures.usedGraphics)
            if (used.count(id) == 0)
                RemoveGraphic(id.text());
    }
    pictures.usedGraphics = std::move(used);
}

// ---- masks ----

CMasks& CTheDocument::GetMasks() { return Pictures().masks; }
CObjectLinksOneMany& CTheDocument::GetMaskLinks() { return Pictures().masksSection.links; }
CMaskCache& CTheDocument::GetMaskCache(bool final) { return final ? Pictures().finalMasks : Pictures().draftMasks; }

storage::StoragePtr CTheDocument::OpenMasksStorage()
{
    Pictures().readForWindow.clear();
    return OpenOrCreateStorage(m_root, kMasks, SectionWriteMode());
}

void CTheDocument::ReadMasks() { ReadPictureSection(kMasks, Pictures().masksSection); }

void CTheDocument::WriteMasks()
{
    PurgeUnusedMasks();
    WritePictureSection(kMasks, Pictures().masksSection);
}

void CTheDocument::ClearMasks()
{
    PicturesState& pictures = Pictures();
    pictures.readForWindow.clear();
    pictures.masks.Clear();
    pictures.masksSection.links.Clear();
    pictures.masksSection.unread = false;
    pictures.masksSection.purged = false;
    pictures.draftMasks.Clear();
    pictures.finalMasks.Clear();
}

void CTheDocument::PurgeUnusedMasks()
{
    PicturesState& pictures = Pictures();
    PurgeLinkedPictures(kMasks, pictures.masksSection, [&](const QString& id) {
        pictures.draftMasks.Remove(id);
        pictures.finalMasks.Remove(id);
    });
}

vekImage::BitmapPtr CTheDocument::LoadMaskObject(const QString& id, bool final)
{
    const QByteArray bytes = ReadPictureStream(kMasks, id);
    if (bytes.isNull())
        return nullptr;
    bool foreign = false;
    vekImage::BitmapPtr bitmap = picturestreams::ParsePictureStream(bytes, final, &foreign);
    if (foreign)
        ReportMissingPicture(id);
    return bitmap;
}

vekImage::BitmapPtr CTheDocument::GetMaskObject(const QString& id, bool final)
{
    PicturesState& pictures = Pictures();
    if (!pictures.masks.Contains(id))
        return nullptr;
    CMaskCache& cache = final ? pictures.finalMasks : pictures.draftMasks;
    if (cache.Has(id, 0))
        return cache.GetImage(id, 0);
    vekImage::BitmapPtr bitmap = LoadMaskObject(id, final);
    cache.Put(id, 0, bitmap); // a mask that cannot be loaded is not tried on every draw
    return bitmap;
}

vekImage::BitmapPtr CTheDocument::GetImageMask(const QString& key, bool final)
{
    if (!ImageExists(key) || !GetImageMaskOn(key))
        return nullptr;
    const QString mask = Pictures().masksSection.links.GetParent(key);
    return mask.isEmpty() ? nullptr : GetMaskObject(mask, final);
}

// ---- backgrounds ----

CBackgrounds& CTheDocument::GetBackgrounds() { return Pictures().backgrounds; }
CObjectLinksOneMany& CTheDocument::GetBackgroundLinks() { return Pictures().backgroundsSection.links; }
ImageObjectCache& CTheDocument::GetBackgroundCache(bool second)
{
    return second ? Pictures().secondBackgroundCache : Pictures().backgroundCache;
}

storage::StoragePtr CTheDocument::OpenBackgroundsStorage()
{
    Pictures().readForWindow.clear();
    return OpenOrCreateStorage(m_root, kBackgrounds, SectionWriteMode());
}

void CTheDocument::ReadBackgrounds()
{
    ReadPictureSection(kBackgrounds, Pictures().backgroundsSection);
}

void CTheDocument::WriteBackgrounds()
{
    PurgeUnusedBackgrounds();
    // The last purge of the save: the images' ids are not kept between saves.
    Pictures().imageIds = QSet<QString>();
    Pictures().imageIdsTaken = false;
    WritePictureSection(kBackgrounds, Pictures().backgroundsSection);
}

void CTheDocument::ClearBackgrounds()
{
    PicturesState& pictures = Pictures();
    pictures.readForWindow.clear();
    pictures.backgrounds.Clear();
    pictures.backgroundsSection.links.Clear();
    pictures.backgroundsSection.unread = false;
    pictures.backgroundsSection.purged = false;
    pictures.backgroundCache.Clear();
    pictures.secondBackgroundCache.Clear();
}

void CTheDocument::PurgeUnusedBackgrounds()
{
    PicturesState& pictures = Pictures();
    PurgeLinkedPictures(kBackgrounds, pictures.backgroundsSection, [&](const QString& id) {
        pictures.backgroundCache.Erase(id);
        pictures.secondBackgroundCache.Erase(id);
    });
}

vekImage::BitmapPtr CTheDocument::LoadBackgroundObject(const QString& id, bool second)
{
    const QByteArray bytes = ReadPictureStream(kBackgrounds, id);
    if (bytes.isNull())
        return nullptr;
    bool foreign = false;
    vekImage::BitmapPtr bitmap = picturestreams::ParsePictureStream(bytes, second, &foreign);
    if (foreign)
        ReportMissingPicture(id);
    return bitmap;
}

vekImage::BitmapPtr CTheDocument::GetBackgroundObject(const QString& id, int mode)
{
    if (mode != 0 && mode != 2 && mode != 4)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", "DocumentBackgrounds", 309);
    PicturesState& pictures = Pictures();
    if (!pictures.backgrounds.Contains(id))
        return nullptr;
    ImageObjectCache& cache = pictures.backgroundCache;
    // A miss loads and caches, then answers as a hit would: the mode means the same either way.
    if (!cache.Contains(id)) {
        vekImage::BitmapPtr bitmap = LoadBackgroundObject(id, false);
        if (!bitmap)
            return nullptr;
        cache.Put(id, bitmap, ImageAdjustments(), ChromaKey(), 0);
    }
    return mode == 0 ? cache.GetObject(id) : cache.GetVariant(id, false);
}

vekImage::BitmapPtr CTheDocument::FindBackgroundObject(const QString& id)
{
    PicturesState& pictures = Pictures();
    if (!pictures.backgrounds.Contains(id))
        return nullptr;
    ImageObjectCache& cache = pictures.secondBackgroundCache;
    if (!cache.Contains(id)) {
        vekImage::BitmapPtr bitmap = LoadBackgroundObject(id, true);
        if (!bitmap)
            return nullptr;
        cache.Put(id, bitmap, ImageAdjustments(), ChromaKey(), 0);
    }
    return cache.GetVariant(id, false);
}

vekImage::BitmapPtr CTheDocument::GetImageBackground(const QString& key, bool second)
{
    if (!ImageExists(key) || !GetImageBackgroundOn(key))
        return nullptr;
    const QString background = Pictures().backgroundsSection.links.GetParent(key);
    if (background.isEmpty())
        return nullptr;
    return second ? FindBackgroundObject(background) : GetBackgroundObject(background, 2);
}
