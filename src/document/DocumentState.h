// The collections of the job as the document holds them: for the document's own sources only.
// Document.h keeps them behind a pointer, so that a header including it stays light.
#pragma once

#include "_common/include/PictureRatios.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"
#include "details/DetailsValues.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "document/DocumentImages.h"
#include "document/DocumentLookups.h"
#include "document/DocumentPictures.h"
#include "foundation/Exceptions.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "orders/Order.h"
#include "orders/Packages.h"
#include "orders/Payments.h"
#include "orders/PrintQueues.h"

#include <QDateTime>
#include <QHash>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>

// A read the interface thread asked of a thread of its own and did not get yet (throwPending): the
// page that met it is made again once the reads are told ended, so it stands for nothing missing
// or damaged.
class FileReadPending : public CMyException {
public:
    using CMyException::CMyException;
};

// The document's answers about images for the look-ups (graphics and orders as a job without
// them until their sections answer).
class DocumentImageNeighbours : public JobNeighbours {
public:
    explicit DocumentImageNeighbours(const CTheDocument& document) : m_document(document) {}

    bool ImageExists(const QString& key) const override { return m_document.ImageExists(key); }
    std::int32_t GetImageNumber(const QString& key) const override { return m_document.GetImageNumber(key); }
    QString GetImageName(const QString& key, bool withExtension) const override
    {
        return m_document.GetImageName(key, withExtension);
    }
    QString GetImageNameByNumber(std::int32_t number, std::int32_t listId) const override
    {
        // Matched images are handed on to the image look-ups, which take keys, not stored names.
        return m_document.GetImageKeyByNumber(listId, number);
    }
    int GetImageCount() const override { return m_document.GetImageCount(); }
    Details GetImageDetails(const QString& key) const override
    {
        return m_document.ImageExists(key) ? m_document.GetImageDetails(key) : Details();
    }
    std::array<std::int32_t, 6> GetImageExtraSettings(const QString& key) const override
    {
        return m_document.ImageExists(key) ? m_document.GetImageExtraSettings(key).values
                                           : std::array<std::int32_t, 6>{};
    }
    // The job graphic or file of that name, draft or final by the picture argument.
    HRESULT GetGraphicObject(const QString& name, std::int32_t pictureArg, bool* found,
                             com::UnknownPtr* object) const override;

private:
    const CTheDocument& m_document;
};

// A folder's entries, kept while the folder's modification time holds: the names as they are,
// with what each is, and by case-folded name. A link is listed as a link: what it leads to (a file
// on a share, perhaps) is looked at only once a look-up meets its name, and kept then.
struct FolderListing {
    enum Kind : std::uint8_t { Folder = 1, File = 2, Link = 4 };
    std::int64_t modifiedSeconds = -1;
    std::int64_t modifiedNanoseconds = -1;
    QHash<QString, std::uint8_t> exact; // Kind flags: a link, Link alone until looked at
    QHash<QString, QString> byFolded;
};

struct CTheDocument::ImagesState {
    explicit ImagesState(const CTheDocument& document) : neighbours(document) {}

    std::map<std::int32_t, ImagesList> lists;
    std::set<std::int32_t> unread;
    std::recursive_mutex lock; // held while a list is written and while a stored bitmap is read
    ImageObjectCache cache{32};
    std::shared_ptr<DocumentBitmapEvents> events = std::make_shared<DocumentBitmapEvents>();
    DocumentImageNeighbours neighbours;
    std::map<QString, QString> driveMap;
    bool driveMapLoaded = false;
    std::map<QString, FolderListing> listings;
    // The job's folder and title as the resolver last made them, for the job path jobFolderOf.
    QString jobFolderOf;
    QString jobFolder;
    QString jobTitle;
    // The photo files read on a thread of their own for the interface thread (ImageFileReadWait).
    std::shared_ptr<struct ImageFileReads> fileReads;
    // Whether the job's file, at the path shareLookedAt, lies on a share that may stop answering.
    QString shareLookedAt;
    bool jobOnShare = false;
};

// Colour management reads the job's profiles through the document while it lives.
std::shared_ptr<class DocumentJobProfiles> MakeDocumentJobProfiles(CTheDocument& document);

struct CTheDocument::State {
    explicit State(CTheDocument& document)
        : queues(document), images(document), jobProfiles(MakeDocumentJobProfiles(document))
    {
    }

    AspectRatios aspectRatios;
    std::map<CObjectID, QString> nameKeys;
    // The subject views' cache: emptied with the name keys, rebuilt by its user.
    std::map<CObjectID, QString> itemCache;

    DetailsDefinitions definitions;
    DetailsValues fileValues;
    Details fileDetails;
    CFoldersList folders;
    CObjectLinksOneMany folderTree;
    CObjectLinksOneMany imagesFolder;
    CObjectLinksOneOne folderImage;
    CObjectLinksManyMany folderSubjects;
    CObjectLinksOneMany subjectsHome;
    CItemRelationships relationships;
    CObjectLinksOneMany groupsFolder;
    CObjectLinksOneMany compositesLinks;
    CItemsList items;
    // The root storage whose subjects stream holds what items last read or had committed, and
    // whether the save under way wrote the list.
    std::weak_ptr<storage::Storage> itemsStoredIn;
    bool itemsWritten = false;
    CMatchTable match;
    CCompositesList composites;
    std::map<CObjectID, CompositeTweaks> tweaks;
    CGroupsList groups;
    COrders orders;
    CPackages packages;
    CPayments payments;
    CPrintQueues queues;
    ImagesState images;
    PicturesState pictures;
    std::map<std::int32_t, ColorProfileEntry> colorProfiles;
    // The document as colour management reads the job's profiles.
    std::shared_ptr<class DocumentJobProfiles> jobProfiles;
};

// Thrown by the load of a job's sections when the file was written over while they were read
// (storage::readsWereOneVersion): the open reads it again, or refuses it in words.
class JobFileChangedWhileRead : public std::exception {
public:
    const char* what() const noexcept override { return "the job file changed while it was read"; }
};
