// CTheDocument: the one document of the application. It holds the open job with every
// collection of it, reads and writes the job file, and announces each step to its users.
#pragma once

#include "_common/include/ObjectID.h"
#include "document/DocumentEvents.h"
#include "joblists/InfoSource.h"
#include "foundation/Archive.h"
#include "foundation/Events.h"
#include "foundation/StorageSections.h"
#include "foundation/ThreadProgress.h"
#include "foundation/VekFrame.h"
#include "platform/storage/Storage.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

// The job's collections: callers that use one include its header.
class AspectRatios;
class CCompositesList;
class CCompositeItems;
class CCompositeSettings;
class CFoldersList;
class CGroupsList;
class CItemRelationships;
class CItemsList;
class CMatchTable;
class CObjectLinksManyMany;
class CObjectLinksOneMany;
class CObjectLinksOneOne;
class COrders;
class CPackages;
class CPayments;
class CPrintQueues;
class DetailsFields;
class DetailsTags;
class DetailsValues;
struct CCompositeDesigns;
struct Details;
struct DetailsDefinitions;
struct GroupCopyCount;
struct GroupRecord;
struct ChromaKey;
struct CropScale;
struct ImageAdjustments;
struct ImageCorrections;
class ImageObjectCache;
class ImagesList;
class CPictureList;
class CGraphics;
class CMasks;
class CBackgrounds;
class CGraphicImage;
class CMaskCache;
struct CGraphicCacheEntry;
template <class Entry>
class BasicGraphicCache;
class DocumentBitmapEvents;
class SectionParsing;
namespace vekImage {
class IBitmap;
class IComposite;
}

// The modified flag of the job.
class CDirty {
public:
    bool IsDirty() const { return m_dirty; }
    void SetDirty(bool dirty = true) { m_dirty = dirty; }

private:
    bool m_dirty = false;
};

// Who wrote the job file, and when: the creation and last-save records of "@Usage".
struct UsageRecord {
    QString applicationTitle;
    QString versionText;
    std::uint32_t opaque = 0;
    QString userName;
    QString computerName;
    double time = 0;
    std::array<std::uint8_t, 16> digest{};
    bool unset = true;

    void Clear() { *this = UsageRecord(); }
    bool operator==(const UsageRecord&) const = default;
};

// How the section helpers open a storage or stream. Read: for reading. ReadWrite: for writing.
// ReadWriteCreate: for writing, and created when it is missing.
enum class SectionOpenMode { Read, ReadWrite, ReadWriteCreate };

// The File and queue commands of the document's menu.
enum DocumentCommand : int {
    ID_FILE_NEW = 57600,
    ID_FILE_NEW_FROM_FILE = 32820,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_CLOSE = 57602,
    ID_FILE_CLOSE_COMPACT = 32821,
    ID_FILE_PRINT_SETUP = 32823,
    ID_FILE_PRINT = 32822,
    ID_QUEUE_IMPORT = 33100,
    ID_QUEUE_STATISTICS = 33116,
    ID_FILE_NOTES = 32832,
    ID_EDIT_PACKS = 32809,
    ID_EDIT_QUEUES = 32810,
    ID_IMAGE_GUIDES = 32808,
    ID_FILE_PROPERTIES = 32825,
    ID_EXPORT_IMAGES = 33002,
    ID_PURGE_IMAGES = 35292,
    ID_FILE_MERGE = 32828,
    ID_SETUP_FIELDS = 32812,
};

// A photo file read for the interface thread (ImageFileReadWait).
struct ImageFileRead;

class CTheDocument : public EventSource, public CInfoSource, public CDirty {
public:
    CTheDocument();
    ~CTheDocument() override;
    CTheDocument(const CTheDocument&) = delete;
    CTheDocument& operator=(const CTheDocument&) = delete;

    // ---- queries ----
    bool IsJobOpen() const { return m_jobOpen; }
    bool IsReadOnly() const { return m_readOnly; }
    QString GetDisplayPathName() const;
    // The main window's title: the program's name, the job's path, and a word when it is read-only.
    QString GetWindowTitle() const;
    QString GetJobTitle() const;
    // Whether path names the open job's file (or the working file of a job without a name).
    bool IsOpenJobFile(const QString& path) const;
    QString GetTemplateFolder() const { return m_attributeTexts[1]; }
    const AspectRatios& GetImageDefaults() const;
    AspectRatios& ImageDefaults();
    const QString& GetJobPath() const { return m_jobPath; }
    const QString& GetWorkingFilePath() const { return m_workingFilePath; }
    const storage::StoragePtr& GetRootStorage() const { return m_root; }
    bool GetImageImportFlag() const { return m_imageImport; }
    bool GetPrimaryIsFirst() const { return m_primaryIsFirst; }
    int GetDraftSize() const { return m_draftSize; }
    const QString& GetSelectedQueue() const { return m_selectedQueue; }
    const QString& GetSelectedPackSet() const { return m_selectedPackSet; }

    // ---- job file (each throws on failure; the command handlers catch) ----
    bool NewJob();
    bool NewJobFromFile(const QString& sourcePath, const QString& targetPath = QString());
    bool OpenJobFile(const QString& path, bool readOnlyRequested);
    // The job file's storage as File Open opens it: for writing, else for reading where the file
    // can only be read (*readOnly says which); a refusal is thrown worded as File Open words it.
    storage::StoragePtr OpenJobStorage(const QString& path, bool readOnlyRequested, bool* readOnly);
    // Loads the job from a storage OpenJobStorage opened.
    bool OpenJobFrom(const QString& path, storage::StoragePtr root, bool readOnly);
    // Removes the working files of jobs without a name that a killed program left empty (in the
    // files folder or the temporary folder), where no program has them open.
    void RemoveLeftoverWorkingFiles() const;
    bool SaveJob();
    bool SaveJobAs();
    bool CloseJob();
    bool CompactJobFile();
    bool PromptSaveModified();
    // While set, the job may not be closed now: the main window ignores Close and greys Exit, and
    // PromptSaveModified refuses. Only the constructor clears it; a running operation sets it.
    bool IsCloseRefused() const { return m_refuseClose; }
    void SetCloseRefused(bool refused) { m_refuseClose = refused; }
    // A typed character that no control of the main window takes (QueueKeyEvent).
    void FireQueueKeyEvent(int character, std::uint8_t shiftDown, int flag);
    // The shell's open-document entry: the document, or null when the open failed.
    CTheDocument* OpenDocumentFile(const QString& path);

    // ---- commands ----
    bool IsCommandEnabled(int command) const;
    // Runs a File command with the common frame: every failure is shown, then the title is set.
    void OnCommand(int command);

    // ---- sections (the job file's tree) ----
    void LoadAllSections();
    void SaveAllSections();
    void ClearAllSections();
    // A section that was there but could not be read when the job opened. Its collection is
    // empty for the session and the section stays in the file as it was. Unless it belongs to
    // the pack program (which this program never writes) or is of a newer form that its reader
    // keeps as it is, it makes the job read-only.
    struct SectionFault {
        enum Cause { Newer, EndsEarly, NotItsForm, Unreadable, Foreign };
        QString section; // the stream's path in the file, e.g. "@Details/@Subjects/@List"
        Cause cause = NotItsForm;
        QString detail;  // what the reader said
        bool makesReadOnly = true;
        // Where a part of the section is at fault (the aspect ratios the job's attributes end
        // with), the words naming that part and what is wrong with it; empty: the section's
        // name and the cause say it.
        QString partText;
    };
    const std::vector<SectionFault>& GetSectionFaults() const { return m_sectionFaults; }

    // ---- freezing ----
    void Freeze();
    bool Unfreeze();
    unsigned FreezeCount() const { return m_freezeCount; }

    void FireEvent(Event* event) { Fire(event); }
    // The document's own info fields, the last stop of every info-source chain.
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override
    {
        return GetDocumentInfo(scope, key, arg, out, mode, pictureArg);
    }
    void OnPostPrint();
    // ---- what the output order and the print run read ----
    // Fired by the Print command before its dialog.
    void OnPrePrint();
    // The total quantity of composites in the subject's order; 0 without one.
    std::int32_t GetOrderedQuantity(const QString& subjectId) const;
    // The queue order of two entries under the queue sort (0 equal, 1 or more: a after b), with
    // the pack layout designs' description, size and price codes as its pack keys.
    int CompareQueueEntries(const QString& a, const QString& b);

    // The job's own fields, as the header, usage and attribute streams carry them.
    QUuid m_jobId;
    QString m_headerText;
    std::uint16_t m_headerOpaque = 0;
    // "@Header" as read: a 0x02xx header carries a value of its own and marks the bitmap streams.
    std::uint16_t m_headerVersion = 0x0100;
    std::uint32_t m_headerExtra = 0;
    UsageRecord m_creation;
    UsageRecord m_lastSave;
    std::uint32_t m_openCounter = 0;
    std::array<QString, 4> m_attributeTexts;
    bool m_imageImport = false;
    bool m_primaryIsFirst = false;
    std::uint32_t m_attributesValue = 0;
    int m_draftSize = 0;

    // ---- subjects, folders and details ("@Details") ----
    void LoadDetails();
    void SaveDetails();
    void ClearDetails();
    void SetDetailsDefinitions(const DetailsDefinitions& definitions);
    const DetailsDefinitions& GetDetailsDefinitions() const;
    const DetailsFields& GetFileFields() const;
    const DetailsFields& GetFolderFields() const;
    const DetailsFields& GetItemFields() const;
    const DetailsFields& GetImageFields() const;
    const DetailsTags& GetFolderTags() const;
    const DetailsTags& GetItemTags() const;
    DetailsValues GetFileValues() const;
    DetailsValues& FileValues();
    Details& FileDetails();
    CFoldersList& Folders();
    CItemsList& Items();
    CMatchTable& MatchTable();
    CObjectLinksOneMany& FolderTree();
    CObjectLinksOneMany& ImagesFolder();
    CObjectLinksOneOne& FolderImage();
    CObjectLinksManyMany& FolderSubjects();
    CObjectLinksOneMany& SubjectsHome();
    CItemRelationships& Relationships();
    CObjectLinksOneMany& GroupsFolder();
    CObjectLinksOneMany& CompositesLinks();
    // Rebuilds the match table with one row per image of the current images list.
    void RebuildMatchTable();

    // ---- field look-ups and item sort ----
    // Subjects. Look-ups of an id that is not a subject throw E_INVALIDARG, except HasItem,
    // IsItemRetouch and GetItemText, which answer false or empty.
    bool HasItem(const QString& id) const;
    CObjectIDList GetItemIds() const;
    QString GetItemLabel(const QString& id) const;
    const DetailsValues& GetItemValues(const QString& id) const;
    const com::Variant& GetItemValue(const QString& id, const QString& fieldKey) const;
    QString GetItemLastName(const QString& id) const;
    QString GetItemFirstName(const QString& id) const;
    QString GetItemMiddleName(const QString& id) const;
    // Last, first and middle name joined by tabs, without blanks, points and hyphens (cached).
    QString GetItemNameKey(const QString& id) const;
    bool IsItemRetouch(const QString& id) const;
    CObjectIDList FindItemsByText(const QString& text) const;
    QString GetItemText(const QString& id) const;
    // Forgets what is cached per subject; whenever the subjects or their values are replaced.
    void ClearItemCaches();

    // Links and relations.
    CObjectIDList GetSubjectLinks(const QString& id) const;
    QString FindSubjectHome(const QString& id) const;
    bool HasSubjectHome(const QString& id) const { return !FindSubjectHome(id).isEmpty(); }
    CObjectIDList GetRelatedIds(const QString& id) const;
    QString GetRelationName(const QString& id, const QString& otherId) const;
    CObjectIDList GetRelatedItems(const QString& id, const QString& relationName) const;

    // Folders.
    bool HasFolder(const QString& id) const;
    QString GetFolderName(const QString& id) const;
    DetailsValues GetFolderValues(const QString& id) const;
    const com::Variant& GetFolderValue(const QString& id, const QString& fieldKey) const;
    QString FindLinkedParent(const QString& id) const;
    CObjectIDList GetLinkedIds(const QString& id) const;
    QString GetFolderText(const QString& id) const;
    // The folder of an image ("@Links#ImagesFolder"), or empty.
    QString GetImageFolder(const QString& imageKey) const;

    // Matched images.
    const CMatchTable& GetMatchTable() const;
    CObjectIDList GetSubjectMatches(const QString& id) const;
    bool HasMatchedImage(const QString& id) const;
    QString FindMatchedImage(const QString& id) const;
    QString FindMatchedImageCopy(const QString& id) const { return FindMatchedImage(id); }
    CObjectIDList GetMatchedImages(const QString& id) const;
    QString ResolveImageReference(const QString& imageReference) const;
    CObjectIDList GetPackItemList(const QString& id) const;
    QString GetPackItemImages(const QString& id, const QString& poseKey) const;

    // Item sort. The extra comparison is a CItemsSort::ExtraCmp (or one derived from it), or null.
    class ExtraCompare {
    public:
        ExtraCompare(std::nullptr_t = nullptr) {}
        template <class Cmp>
        ExtraCompare(Cmp* cmp) : m_object(cmp), m_call(cmp ? &call<Cmp> : nullptr) {}
        explicit operator bool() const { return m_call != nullptr; }
        int operator()(const QString& a, const QString& b, std::int32_t group, const QString& key) const
        {
            return m_call(m_object, a, b, group, key);
        }

    private:
        template <class Cmp>
        static int call(void* object, const QString& a, const QString& b, std::int32_t group, const QString& key)
        {
            return static_cast<Cmp*>(object)->Compare(a, b, group, key);
        }
        void* m_object = nullptr;
        int (*m_call)(void*, const QString&, const QString&, std::int32_t, const QString&) = nullptr;
    };
    struct ResolvedSortKeys ResolveSortKeys(const class CItemsSort& sort) const;
    int CompareItems(const QString& a, const QString& b, const class CItemsSort& sort, ExtraCompare extra,
                     const struct ResolvedSortKeys& keys) const;
    int CompareItemsBySort(const QString& a, const QString& b, const class CItemsSort& sort, ExtraCompare extra) const;
    // With homes, the sorted subjects' home folders (FindSubjectHome of each) go there.
    CObjectIDList SortItems(const CObjectIDList& ids, const class CItemsSort& sort, ExtraCompare extra,
                            std::vector<QString>* homes = nullptr) const;

    // The images, graphics and orders as the look-ups see them (a job without any until their
    // sections install theirs).
    void SetJobNeighbours(std::shared_ptr<class JobNeighbours> neighbours);
    const class JobNeighbours& GetJobNeighbours() const;
    // The document as the info sources see it.
    class InfoJob& GetInfoJob();
    // The document's own keys (date, time, the job's file names, graphics in image mode).
    bool GetDocumentInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                         std::int32_t mode, std::int32_t pictureArg);
    // ---- end of field look-ups and item sort ----

    // ---- composites and groups ----
    using TweakMap = std::map<QByteArray, vekImage::TVekFrame>;
    struct CompositeTweaks {
        TweakMap first;
        TweakMap second;
    };
    struct CompositeSubjects {
        std::vector<QString> members;   // M
        std::vector<QString> unmatched; // U
        std::vector<QString> named;     // F
    };
    void ReadCompositeSections();
    void WriteCompositeSections();
    void ClearCompositeSections();
    CCompositesList& GetCompositesList();
    std::vector<QString> GetCompositeIds() const;
    QString GetCompositeName(const QString& id) const;
    const CCompositeItems& GetCompositeItems(const QString& id) const;
    const CCompositeSettings& GetCompositeSettings(const QString& id) const;
    const CCompositeDesigns& GetCompositeDesigns(const QString& id) const;
    std::uint16_t GetCompositeWord(const QString& id) const;
    CompositeSubjects BuildCompositeSubjects(const QString& id) const;
    void ApplyCompositeTweaks(const QString& id, std::shared_ptr<vekImage::IComposite> first,
                              std::shared_ptr<vekImage::IComposite> second) const;
    std::map<CObjectID, CompositeTweaks>& CompositeTweakTable();

    void ReadGroupSections();
    void WriteGroupSections();
    void ClearGroupSections();
    CGroupsList& GetGroupsList();
    CObjectLinksOneMany& GetGroupLinks();
    CObjectIDList GetGroupIds() const;
    const GroupRecord& GetGroup(const QString& id) const;
    QString GetGroupDesignKey(const QString& id) const;
    QString FindGroupFolder(const QString& id) const;
    QString GetGroupFolderName(const QString& id) const;
    QString GetGroupFolderText(const QString& id) const;
    std::int32_t CollectGroupMembers(const QString& id, GroupCopyCount* result = nullptr) const;
    // The quantity of group items (kind 3) in a subject's order; 0 without orders.
    std::function<std::int32_t(const QString&)> orderedGroupQuantity;
    // ---- end of composites and groups ----

    // ---- images ("@Images-Individual" -2, "@Images-Group" -1) ----
    // An image key is an image id, or "@" and a number, which names an individual image by its
    // number. Keyed operations use the current list when one is selected, else the list that
    // holds the key (both are searched), and restore the current list on every exit.
    static constexpr std::int32_t kIndividualImages = -2;
    static constexpr std::int32_t kGroupImages = -1;
    // The list of an id; 0 is the current list, or the individual list while none is selected.
    ImagesList& FindImage(std::int32_t listId);
    const ImagesList& FindImage(std::int32_t listId) const;
    std::int32_t GetCurrentImageList() const { return m_currentImageList; }
    void ReadImages();
    void ReadImagesList(std::int32_t listId);
    void WriteImages(std::int32_t listId);
    void ClearImages();
    // A list whose section could not be read: kept in the file as it is, and nothing that
    // depends on its images (tidies, purges, the match-table rebuild) runs.
    bool IsImagesListUnread(std::int32_t listId) const;
    storage::StoragePtr OpenImagesStorage(std::int32_t listId);
    // The image's "@Bitmap-Final" or "@Bitmap-Draft" of the current list, in a new bitmap; null
    // when the job holds none.
    std::shared_ptr<vekImage::IBitmap> LoadBitmapStream(const QString& imageId, bool final);
    // The engine record of an image's draft as a draft load reads it (after the job's header),
    // read under the images lock, for decoding away from the document (a bitmap's
    // loadFromStream on those bytes). Empty when the draft is not its stored pixels alone
    // (excluded, already held by the cache, turned, adjusted or keyed) or cannot be read:
    // GetImageBitmap loads such a draft, and meets a stream that cannot be read as always.
    QByteArray ReadPlainDraftRecord(const QString& key);
    // Puts the plain drafts of these images (as ReadPlainDraftRecord reads them) into the image
    // cache, decoded on up to `threads` threads, in the keys' order and within half the cache's
    // bytes: a run of draft loads that follows finds them there. A draft that is not plain, is
    // already held or cannot be decoded is left to GetImageBitmap, which meets it as always.
    // Answers how many were put.
    int PreloadPlainDrafts(const QStringList& keys, int threads);
    // The file GetImageBitmap would make the image's draft from (the job holds no draft of it and
    // the session has made none yet), with the draft limit its load decodes it with: a caller
    // can have it decoded ahead on a thread. False when the draft would not come from a file.
    bool DraftToMakeFromFile(const QString& key, QString* path, std::int64_t* draftBytes);

    bool ImageExists(const QString& key) const;
    std::int32_t FindImageList(const QString& key) const;
    std::int32_t GetImageNumber(const QString& key) const;
    QString GetImageNameByNumber(std::int32_t listId, std::int32_t number) const;
    // The key the image look-ups take for the image with that number (its id); empty when absent.
    QString GetImageKeyByNumber(std::int32_t listId, std::int32_t number) const;
    QString GetImageName(const QString& key, bool withExtension) const;
    QString GetImageFileText(const QString& key) const;
    bool GetImageFlag(const QString& key) const;
    bool IsImageExcluded(const QString& key) const;
    bool GetImageMaskOn(const QString& key) const;
    bool GetImageBackgroundOn(const QString& key) const;
    CropScale GetImageCropScale(const QString& key) const;
    ImageAdjustments GetImageExtraSettings(const QString& key) const;
    ChromaKey GetImageChromaKey(const QString& key) const;
    std::int32_t GetImageRotation(const QString& key) const;
    ImageCorrections GetImageCorrections(const QString& key) const;
    DetailsValues GetImageValues(const QString& key) const;
    Details GetImageDetails(const QString& key) const;
    com::Variant GetImageDetailValue(const QString& key, const QString& field) const;
    // The records of the individual list (or of the current one while one is selected).
    int GetImageCount() const;
    void SetImageValues(const QString& key, const DetailsValues& values);
    void SetImageDetails(const QString& key, const Details& details);
    CObjectIDList FindImagesByName(const QString& name) const;

    // The full path of an existing file for a stored path, or empty.
    // Graphics are looked for in "<title>#graphics" beside the job too, before "#images".
    enum class FileSearch { Images, Graphics };
    QString ResolveFilePath(const QString& storedPath, FileSearch search = FileSearch::Images) const;
    QString GetImageFilePath(const QString& key) const;
    // With decodeWhenNeeded, a JPEG that no correction changes is checked and its pixels are
    // decoded only when something needs them (output that places the file itself never does).
    std::shared_ptr<vekImage::IBitmap> LoadImageFile(const QString& key, bool decodeWhenNeeded = false);
    // Mode 0 the draft as stored, 1 and 3 rotated and adjusted, 2 and 4 keyed as well.
    std::shared_ptr<vekImage::IBitmap> GetCachedImageObject(const QString& key, int mode);
    std::shared_ptr<vekImage::IBitmap> GetImageBitmap(const QString& key, int mode);
    bool LoadImageToObject(const QString& key, const std::shared_ptr<vekImage::IBitmap>& target);
    // The full-quality picture with everything the record asks applied; nothing is cached.
    // decodeWhenNeeded as for LoadImageFile, where the record changes nothing either.
    std::shared_ptr<vekImage::IBitmap> RefreshImage(const QString& key, bool decodeWhenNeeded = false);
    bool IsImageWide(const QString& key);
    // The photo reads that failed (ImageFileReadWait) are made again at the next ask: a file put
    // back is read.
    void ForgetFailedFileReads();
    // How the image's file stands (ImageFileState): where it is found, its size and last change;
    // empty when not found. On the interface thread while photos are read for it on a thread of
    // their own (ImageFileReadWait), the file is looked at on a thread too, and the answer is what
    // the last look found, or "(being looked at)" until one has ended.
    QString ImageFileState(const QString& key);
    ImageObjectCache& GetImageCache();
    // What the engine reports while it works on the document's bitmaps.
    const std::shared_ptr<DocumentBitmapEvents>& GetBitmapEvents();
    // Whether the job's bitmap streams carry the extra byte after their version ("@Header" 0x02xx).
    bool BitmapStreamsHaveExtraByte() const { return (m_headerVersion >> 8) == 2; }
    // ---- end of images ----

    // ---- graphics, masks and backgrounds ("@Graphics", "@Masks", "@Backgrounds") ----
    // The image's mask (when its mask is on) and background (when its background is on): the
    // draft or final mask, the second or first background picture; else null.
    std::shared_ptr<vekImage::IBitmap> GetImageMask(const QString& key, bool final);
    std::shared_ptr<vekImage::IBitmap> GetImageMaskName(const QString& key, bool final) { return GetImageMask(key, final); }
    std::shared_ptr<vekImage::IBitmap> GetImageBackground(const QString& key, bool second);
    // Pictures that were asked for and that the job could not give (a stored picture in a form
    // this program cannot read, without a file to take it from), each named once. The print
    // road shows them after a run and clears them.
    const QStringList& GetMissingPictures() const;
    void ClearMissingPictures();
    void ReportMissingPicture(const QString& name);
    // Names the missing pictures to the user once, then forgets them (after a print run).
    void ShowMissingPictures();

    storage::StoragePtr OpenGraphicsStorage();
    void ReadGraphics();
    void WriteGraphics();
    void ClearGraphics();
    CGraphics& GetGraphics();
    CObjectLinksOneMany& GetGraphicLinks();
    static QString GetGraphicStreamName(const QString& id) { return QLatin1Char('-') + id; }
    // Stores a graphic the user chose; with a file path its final bitmap is left out of the job
    // (output reads the file). Refused on a read-only job.
    void SetGraphicFile(const QString& id, const CGraphicImage& graphic, const QString* filePath);
    void StoreGraphic(const QString& id, bool leaveOutFinal, const CGraphicImage& graphic);
    // The stored graphic with its draft or final bitmap; an empty value when there is none.
    CGraphicImage LoadGraphic(const QString& id, bool final);
    std::int32_t GetStoredGraphicKind(const QString& id);
    std::pair<std::int32_t, std::shared_ptr<vekImage::IBitmap>> ReadGraphicTransparency(const QString& id);
    void RemoveGraphic(const QString& id);
    void DeleteGraphicStream(const QString& id);
    QString GetGraphicFile(const QString& id) const;
    // The graphic ids named by graphic fields' values of every holder of detail values.
    std::set<CObjectID> CollectUsedGraphics() const;
    void ResetUsedGraphics();
    void PurgeUnusedGraphics();
    BasicGraphicCache<CGraphicCacheEntry>& GetGraphicCache(bool final);
    // A graphic by name for drawing: a job graphic by its id (draft from the job; final from
    // its file, else what the job stores), else a file of that name found on disk (kept in the
    // draft cache while its modification time holds). Kind 0 when there is none.
    CGraphicCacheEntry GetGraphic(const QString& name, bool final);
    QString FindGraphicFile(const QString& storedPath) const;
    // The name as it is, else with ".JPG", ".JPEG", ".PNG", ".TIF" in turn.
    QString FindGraphicFileWithExtensions(const QString& name) const;
    QString ResolveGraphicFile(const QString& storedPath) const;

    storage::StoragePtr OpenMasksStorage();
    void ReadMasks();
    void WriteMasks();
    void ClearMasks();
    void PurgeUnusedMasks();
    CMasks& GetMasks();
    CObjectLinksOneMany& GetMaskLinks();
    static QString GetMaskStreamName(const QString& id) { return QLatin1Char('-') + id; }
    std::shared_ptr<vekImage::IBitmap> GetMaskObject(const QString& id, bool final);
    std::shared_ptr<vekImage::IBitmap> LoadMaskObject(const QString& id, bool final);
    CMaskCache& GetMaskCache(bool final);

    storage::StoragePtr OpenBackgroundsStorage();
    void ReadBackgrounds();
    void WriteBackgrounds();
    void ClearBackgrounds();
    void PurgeUnusedBackgrounds();
    CBackgrounds& GetBackgrounds();
    CObjectLinksOneMany& GetBackgroundLinks();
    // Mode 0 the cached picture itself, 2 and 4 its keyed-or-plain variant; another mode throws
    // E_UNEXPECTED. A picture not cached yet is loaded and cached first.
    std::shared_ptr<vekImage::IBitmap> GetBackgroundObject(const QString& id, int mode);
    std::shared_ptr<vekImage::IBitmap> FindBackgroundObject(const QString& id);
    std::shared_ptr<vekImage::IBitmap> LoadBackgroundObject(const QString& id, bool second);
    ImageObjectCache& GetBackgroundCache(bool second);
    // ---- end of graphics, masks and backgrounds ----

    // ---- colour profiles of the images lists ("@ICM" of each images storage) ----
    // One per list: 0 none, -2 the list embeds an ICC profile, any other value a choice that
    // colour management reads. List 0 is the current list.
    struct ColorProfileEntry {
        enum State : std::int32_t { Unread = 0, AsStored = 1, Changed = 2 };
        std::int32_t state = Unread;
        std::int32_t value = 0;
        // A profile taken over from the older root-level "@ICM": its bytes until the next save
        // writes them into the list's own storage. Deleted when released.
        std::shared_ptr<class QTemporaryFile> file;
    };
    // Receives the bytes of an embedded profile in one or more pieces; false stops the transfer.
    class ColorProfileStreamOut {
    public:
        virtual ~ColorProfileStreamOut() = default;
        virtual bool write(const char* bytes, std::size_t count) = 0;
    };
    ColorProfileEntry& GetColorProfileEntry(std::int32_t listId);
    std::int32_t ExtractColorProfile(std::int32_t listId);
    bool ReadColorProfile(ColorProfileStreamOut& sink, std::int32_t listId);
    bool SetColorProfile(bool markModified, std::int32_t listId);
    bool SetColorProfileEntry(std::int32_t value, bool markModified, std::int32_t listId);
    void WriteColorProfiles();
    // At load: an "@ICM" the file's structure has lost is a damaged section, named at once; its
    // list then has no profile, and is never read from the file again.
    void ReadColorProfileSections();
    void ReleaseColorProfileFiles();
    void ReleaseColorProfileFile(std::int32_t listId);
    // After a new job (newJob) or an open: each list gets its stored profile or the default; a
    // failure switches the list's colour management off and says so.
    void CheckColorSpaces(bool newJob);

    // ---- orders, packages, payments and print queues (read, never written) ----
    COrders& GetOrders();
    CPackages& GetPackages();
    CPayments& GetPayments();
    CPrintQueues& GetPrintQueues();
    // Command 33100: forms a queue from an imported text file (for this session only).
    void OnImportQueueFile();

    // ---- notes ----
    void ReadNotes();
    void WriteNotes();
    void ClearNotes();
    QString GetNotes() const { return m_notes; }
    void SetNotes(const QString& text);
    bool NotesChanged() const { return m_notesChanged; }
    void OnNotes();

    // Refreshes the main window's title from the state of the job.
    void UpdateTitle() const;
    // The digest of the running program, computed once per process.
    static const std::array<std::uint8_t, 16>& ProgramDigest();

    struct LinkTable;

private:
    std::vector<LinkTable> linkTables();
    void ReadHeader();
    void WriteHeader();
    void ReadUsage();
    void WriteUsage();
    void ReadAttributes();
    void ReadAttributesStream();
    void ReadGroupList();
    void WriteAttributes();
    void FillLastSaveRecord();
    void ResetJobDefaults();

    // Section streams as the file holds them since the job was opened or last saved. A save
    // skips a section whose lists kept their generations (nothing in them changed), and writes
    // a composed section only when its bytes differ from what the file holds, so a save costs
    // what changed. A section without generations is composed at every save.
    using Generations = std::vector<std::uint64_t>;
    struct SectionMemo {
        Generations generations;
        QByteArray bytes;
        bool damaged = false; // unread: kept as the file holds it until its collection changes
    };
    // Notes what a section read at load holds. key: the stream's path in the file.
    void RememberSection(const QString& key, Generations generations, const QByteArray& bytes);
    // Composes the section stream key (its last name under parent) and writes it when needed.
    // over, when given, writes the section straight over the stream instead, which holds what
    // it last put there: the stream then sees only the bytes over writes.
    void SaveSection(const storage::StoragePtr& parent, const QString& key, Generations generations,
                     const std::function<void(vek::Archive&)>& body,
                     const std::function<void(vek::Archive&)>& over = {});
    // A save's memos count once its commit succeeded; a failed save leaves the file as it was.
    void KeepSavedSections();
    // Reads one section. When it is there but cannot be read, clear empties what it fed, the
    // fault is noted, and generations (after the clear) let a save tell whether the collection
    // was changed since; until it is, the section is never written.
    void ReadSection(const QString& path, const std::function<void()>& read, const std::function<void()>& clear,
                     const std::function<Generations()>& generations = {});
    void NoteSectionFault(SectionFault fault, Generations generations);
    // While a job opens, its big sections are read ahead and parsed on worker threads (see
    // foundation/SectionParsing.h); each reader takes its own at its turn, in the serial order,
    // so that the open comes out as a serial one. Null otherwise: a reader parses its stream.
    SectionParsing* m_parsing = nullptr;
    // Reads the section at path (under the root) ahead, to be parsed by parse.
    // onOpeningThread: parsed by the opening thread while the workers parse the others.
    void PrefetchSection(SectionParsing& parsing, const QString& path,
                         std::function<void(vek::ArchiveMemory&, const QByteArray&)> parse,
                         bool onOpeningThread = false);
    // The subjects and the match table; the folders and their link tables.
    void PrefetchDetails(SectionParsing& parsing);
    void PrefetchSubjects(SectionParsing& parsing);
    void PrefetchFolders(SectionParsing& parsing);
    // The rest of a check that LoadDetails left running on a worker, done before a section that
    // changes what the check reads (the folders) is read. Empty when none is left.
    std::function<void()> m_finishImageLinksCheck;
    void PrefetchImages(SectionParsing& parsing);
    void PrefetchGroupsAndComposites(SectionParsing& parsing);
    bool CheckFoldersAndSubjects();
    // Unlinks images from folders that are not folders and, when imagesRead, images that are
    // in no images list; while a job opens, the rest of it is left in m_finishImageLinksCheck.
    void CheckImageLinks(bool imagesRead);
    void ReportSectionFaults();
    // After a copy of the file that passed over the elements at skipped (paths it could not
    // read): their sections are no longer in the job's file, so they are written from memory at
    // the next save and are no faults of it. Elements passed over that the job never read are
    // named to the user, since nothing of them is kept.
    void ForgetSkippedSections(const QStringList& skipped);
    bool IsReadOnlyByFaults() const;
    bool IsSectionFaulted(const QString& path) const;
    // How a writer opens its storages and streams: a read-only job never creates one.
    SectionOpenMode SectionWriteMode() const;
    void FireOpenedEvents(bool isNew, const QString& packSetBefore, const QString& templateFolderBefore);
    void SelectCurrentQueue();
    void RunCommand(int command);
    bool SaveJobAsTo(const QString& path);
    QString MakeTemporaryJobPath() const;
    // A file dialog over job files; startAt, when given, is the folder and name it offers first.
    QString ChooseFile(bool save, int titleId, const QString& startAt = {});

    QString m_jobPath;
    QString m_workingFilePath;
    bool m_jobOpen = false;
    bool m_readOnly = false;
    bool m_refuseClose = false;
    unsigned m_freezeCount = 0;
    storage::StoragePtr m_root;
    // The job's collections (defined with the document's own sources).
    struct State;
    std::unique_ptr<State> d;
    // ---- field look-up members ----
    bool m_itemCacheRebuild = true;
    std::shared_ptr<class JobNeighbours> m_neighbours;
    std::shared_ptr<class InfoJob> m_infoJob;
    // ---- end of field look-up members ----

    // Streams a newer program wrote in a form this one cannot read: kept as they are on save.
    bool m_compositeListUnread = false;
    bool m_tweaksUnread = false;
    bool m_groupsUnread = false;
    QString m_notes;
    bool m_notesChanged = false;
    QString m_selectedQueue;
    std::map<QString, SectionMemo> m_sectionMemos;
    std::map<QString, SectionMemo> m_savingMemos;
    std::vector<SectionFault> m_sectionFaults;
    QString m_selectedPackSet;
    std::int32_t m_currentImageList = 0;
    friend class ImageListSelection;
    const class JobNeighbours& ImageNeighbours() const;

public:
    // The images lists, their lock and caches (defined with the document's own sources).
    struct ImagesState;
    struct PicturesState;

private:
    ImagesState& Images() const;
    PicturesState& Pictures() const;
    // The photo files read for the interface thread (ImageFileReadWait).
    bool onInterfaceThreadWaiting() const;
    // `jobImageId`, where given: the job's own draft of it is read first, on that thread too.
    ImageFileRead readOffThread(const QString& key, const QString& stored, const QString& jobImageId = QString());
    // What `read` gives (one of the job's own streams, read from the storage it holds, or a file
    // looked up with lookupForThread), read under `key` on that thread: the job's file or the
    // folders looked in may be on a share that does not answer. Until it is read, throws as for a
    // photo (throwPending, naming `name`, the job's folder); a read that failed throws here.
    // `folder`, where given, is the one the note names in place of the job's. What `read` says
    // stands (a file not found) is given again for a second, rather than read again at once.
    std::any readForPages(const QString& key, const QString& name, std::function<std::any(bool* stands)> read,
                          const QString& folder = QString());
    // The document's look-up of a stored path (ResolveFilePath) as a thread may make it: what it
    // needs is copied now, the job's folder made on that thread where it is not known yet.
    std::function<QString(const QString&, FileSearch)> lookupForThread() const;
    // A graphic's file, as stored (`file`), for the window's pages: looked up with `find` and read
    // (where `readIt`) with readForPages under `key`; *found is where it was found.
    struct GraphicFileRead
    lookUpGraphicForPages(const QString& key, const QString& file,
                          std::function<QString(const std::function<QString(const QString&, FileSearch)>&)> find,
                          bool readIt, QString* found);
    // Whether the job's file lies on a share that may stop answering (a network or FUSE one).
    bool jobMayStopAnswering() const;
    [[noreturn]] void throwPending(const QString& stored, const QString& folder) const;
    void dropFileReads();
    bool CanPurgePictures(const struct PictureSection& section) const;
    void ReadPictureSection(const QString& storageName, struct PictureSection& section);
    void WritePictureSection(const QString& storageName, struct PictureSection& section);
    void CheckPictureListsInPlace();
    void PurgeLinkedPictures(const QString& storageName, struct PictureSection& section,
                             const std::function<void(const QString&)>& dropCached);
    QByteArray ReadPictureStream(const QString& storageName, const QString& id);
    void RequireWritable() const;
};

// While one lives on the interface thread, a photo whose draft is made from its file (the job holds
// none), or whose shape only its file tells, is looked up and read on a thread of its own: the
// job's folder may be on a share that does not answer. So is the draft the job holds, where the
// job's file is on a share (jobMayStopAnswering). Until it is read, GetImageBitmap and
// IsImageWide throw E_CANNOT_OPEN_FILE, saying that the photos of its folder are being read; the pages are
// told (ImageFilesRead on the application's event source) once the reads asked for have ended.
class ImageFileReadWait {
public:
    ImageFileReadWait();
    ~ImageFileReadWait();
    ImageFileReadWait(const ImageFileReadWait&) = delete;
    ImageFileReadWait& operator=(const ImageFileReadWait&) = delete;
    static bool active();
    // The photos asked for while one lived and not read yet: tells whether a page met one; and
    // the folder of the last.
    static std::uint64_t NotReady();
    static QString Folder();
    // The folders the reads under way wait on while they do not answer (Answer): the one their
    // look-up is in, first, and each other folder it is still to look in on a share, whose own
    // look, made on a thread of its own, has not answered for a while either.
    static QStringList NotAnswering();
    // How the reads under way get on: a folder whose calls return, if slowly, answers slowly
    // (ThreadProgress). Asked on the interface thread.
    static ShareAnswer Answer();

private:
    ImageFileReadWait* m_outer;
};

// Fired on the application's event source when the photo reads asked for have ended.
class ImageFilesRead : public Event {};

// While one lives, the document's look-ups and reads of photo files on the interface thread (a
// print run's) are made on a thread it keeps for its life, and `wait` keeps the windows answering
// until each has ended (turning the event loop only for a read that outlasts a moment): a share that does not answer holds that thread, not the window. The wait is told
// the folder and the file it waits for, and whether that is a photo or a graphic, to say so, and
// answers false when it was given up (Abort):
// the call then throws E_ABORT, and so does every later one while it lives, no thread started.
// `wake`, when given, is called from the thread as it ends, so that the wait asks `ready` at once.
class ImageFileLoadWait {
public:
    // What is read: a photo, a graphic's file, or a picture the job file keeps (the job's own file).
    enum class Kind { Photo, Graphic, Job };
    using Wait =
        std::function<bool(const QString& folder, const QString& file, Kind kind, const std::function<bool()>& ready)>;
    explicit ImageFileLoadWait(Wait wait, std::function<void()> wake = {});
    ~ImageFileLoadWait();
    ImageFileLoadWait(const ImageFileLoadWait&) = delete;
    ImageFileLoadWait& operator=(const ImageFileLoadWait&) = delete;

    // The innermost one living, when called on the interface thread; else null.
    static ImageFileLoadWait* current();
    // Runs `work` on the wait's thread and waits for it; what it throws is thrown here. `work`
    // must own all it touches: given up, it goes on alone. False when the wait was given up.
    bool run(const QString& folder, const QString& file, std::function<void()> work, Kind kind = Kind::Photo);
    // Runs `work` on the innermost one's thread when one lives on this thread (the interface
    // thread), else here; throws E_ABORT when that wait was given up. `folder` and `file` are what
    // the wait names while it waits.
    static void Call(const QString& folder, const QString& file, std::function<void()> work, Kind kind = Kind::Photo);
    // Runs `work`, which touches the file at `path`, on the innermost one's thread when one lives
    // on this thread and the file may wait on a share (mayWaitOnShare), the wait naming the folder
    // it waits on; else here. Throws E_ABORT as Call does.
    static void CallOnFile(const QString& path, std::function<void()> work, Kind kind = Kind::Photo);

    // What its look-ups found, by stored path, and the pictures' upright sizes, by path: a run's
    // pages ask about the same photos again and again (a class's on every composite), and a file
    // found is not looked for again, nor waited for, while it lives. A file not found is.
    std::map<QString, QString> found;
    std::map<QString, QSize> sizes;

    // Whether a read of the file at `path` may wait on a share, and so goes to the thread; empty,
    // whether any could. A file on a local disk is read on the calling thread: a hand-over for
    // each photo costs as much as its look-up. The mount table is read once, a folder asked once.
    bool mayWaitOnShare(const QString& path);
    bool folderMayWaitOnShare(const QString& folder);

private:
    struct Reader;

    QByteArray m_mountTable;
    bool m_mountTableRead = false, m_anyShare = false;
    std::map<QString, bool> m_folderOnShare;

    Wait m_wait;
    std::function<void()> m_wake;
    bool m_givenUp = false;
    // The one thread that reads for this wait, made at its first call and kept for its life.
    std::shared_ptr<Reader> m_reader;
    ImageFileLoadWait* m_outer;
};

// Freezes a document for its lifetime when active.
class FileFreezeGuard {
public:
    FileFreezeGuard(CTheDocument& document, bool active = true) : m_document(document), m_active(active)
    {
        if (m_active)
            m_document.Freeze();
    }
    ~FileFreezeGuard()
    {
        if (m_active)
            m_document.Unfreeze();
    }
    FileFreezeGuard(const FileFreezeGuard&) = delete;
    FileFreezeGuard& operator=(const FileFreezeGuard&) = delete;

private:
    CTheDocument& m_document;
    bool m_active;
};

// The sink base of every window and page that watches the document.
class CTheDocumentUser : public EventSink {
public:
    explicit CTheDocumentUser(CTheDocument* document);
    ~CTheDocumentUser() override;

    CTheDocument* GetDocument() const { return m_document; }

private:
    CTheDocument* m_document;
};

// What the design collection offers the document: a rescan of the design files with the job's
// template folder. The designs subsystem installs it; until then nothing is rescanned.
using DesignRescanFunction = std::function<void(const QString& templateFolder)>;
void SetDesignRescanFunction(DesignRescanFunction function);
void RescanDesignsAndNotify(const QString& templateFolder);

// Section helpers: every reader opens with the try form (foundation/StorageSections.h), every
// writer with the create form.
storage::StoragePtr OpenOrCreateStorage(const storage::StoragePtr& parent, const QString& name, SectionOpenMode mode);
storage::StreamPtr OpenOrCreateStream(const storage::StoragePtr& parent, const QString& name, SectionOpenMode mode);
HRESULT DeleteStorageElement(const storage::StoragePtr& parent, const QString& name);

// The archive exception of a section whose section word names a later major version than its
// reader knows: the section is not damaged, only newer.
class NewerSectionError : public vek::ArchiveException {
public:
    using vek::ArchiveException::ArchiveException;
};
// A section whose stream holds another section's data in full.
class ForeignSectionError : public vek::ArchiveException {
public:
    using vek::ArchiveException::ArchiveException;
};
// Reads a section word and requires its high byte to be 1 (to knownMajor): NewerSectionError
// above it, the archive exception BadSchema at unit(line) below it.
std::uint16_t ReadSectionWord(vek::Archive& archive, const char* unit, int line, int knownMajor = 0x01);

