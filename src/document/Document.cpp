#include "document/Document.h"
#include "document/DocumentState.h"

#include "document/DocumentFileSteps.h"

#include "foundation/Exceptions.h"
#include "foundation/Options.h"
#include "foundation/PathHelpers.h"
#include "orders/QueueEvents.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/RegularFile.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <new>
#include <optional>
#include <utility>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum StringId : int {
    IDS_APP_NAME = 101,
    IDS_FILTER_JOBS = 560,
    IDS_NEW_FILE = 561,
    IDS_OPEN_FILE = 562,
    IDS_READ_ONLY_OPENED = 564,
    IDS_SAVE_PROMPT = 565,
    IDS_CANNOT_CREATE = 567,
    IDS_CANNOT_SAVE = 568,
    IDS_CANNOT_OPEN = 569,
    IDS_CANNOT_OPEN_IN_USE = 570,
    IDS_FILE_INVALID = 572,
    IDS_FILTER_ALL = 576,
    IDS_SAVING = 900,
    IDS_COMPACTING = 899,
    IDS_ERROR = 1346,
    IDS_UNTITLED = 1391,
    IDS_READ_ONLY_SAVE = 1392,
    IDS_SAVE_AS = 1393,
};

void registerDocumentStrings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ui::addStrings({
        {IDS_FILTER_JOBS, "Brackmoor Yar Job Files"},
        {IDS_NEW_FILE, "New file"},
        {IDS_SAVE_AS, "Save job as"},
        {IDS_OPEN_FILE, "Open file"},
        {IDS_READ_ONLY_OPENED, "This file is read only. You can perform any function except import or edit images.\n"
                               "Any changes that you make, however, cannot be saved."},
        {IDS_SAVE_PROMPT, "Job file has not been saved. Save it now?"},
        {IDS_CANNOT_CREATE, "Cannot create file."},
        {IDS_CANNOT_SAVE, "Cannot save file."},
        {IDS_CANNOT_OPEN, "Cannot open file."},
        {IDS_CANNOT_OPEN_IN_USE, "Cannot open file as it is in use."},
        {IDS_FILE_INVALID, "Cannot open file as it is invalid."},
        {573, "Cannot open file as it was created in a more recent version of the application."},
        {IDS_FILTER_ALL, "All Files"},
        {IDS_SAVING, "Saving file ... please wait."},
        {IDS_COMPACTING, "Compacting file ... please wait."},
        {IDS_ERROR, "Error"},
        {IDS_READ_ONLY_SAVE, "This job was opened read-only, so its changes cannot be saved to its file.\n"
                             "Save it under another name?"},
        {1809, "Unable to read the color space information from this file. Color management has been temporarily "
               "disabled. Please go to File - Color Management and set the color space."},
        {1810, "An error occurred reading the default color space information. Color management has been temporarily "
               "disabled. Please go to File - Color Management and set the color space."},
    });
}

constexpr HRESULT E_CANNOT_SAVE_FILE = makeHResult(0x80080202);

// " Error: " and the system's text for the failure.
QString systemErrorSuffix(HRESULT hr)
{
    QString text = hresultText(hr);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return QLatin1Char(' ') + ui::loadString(IDS_ERROR) + QStringLiteral(": ") + text;
}

QString fileFilter()
{
    return ui::loadString(IDS_FILTER_JOBS) + QStringLiteral("  (*.qrx);;") + ui::loadString(IDS_FILTER_ALL)
        + QStringLiteral(" (*)");
}

void makeFolderCurrent(const QString& path)
{
    if (path.isEmpty())
        return;
    QDir::setCurrent(QFileInfo(path).absolutePath());
}

// Ends a busy message and the wait cursor however the operation leaves.
class BusyScope {
public:
    // The message shows only when the operation takes more than a second.
    explicit BusyScope(int stringId) : m_ticket(ui::userPrompt().beginBusyMessage(ui::loadString(stringId), 1000))
    {
        ui::userPrompt().setWaitCursor(true);
    }
    ~BusyScope()
    {
        ui::userPrompt().endBusyMessage(m_ticket);
        ui::userPrompt().setWaitCursor(false);
    }

private:
    ui::BusyTicket m_ticket;
};

constexpr std::uint32_t kModeCreate = storage::STGM_TRANSACTED | storage::STGM_CREATE | storage::STGM_SHARE_EXCLUSIVE
    | storage::STGM_READWRITE;                                                                        // 0x11012
constexpr std::uint32_t kModeOpen = storage::STGM_TRANSACTED | storage::STGM_SHARE_DENY_WRITE | storage::STGM_READWRITE; // 0x10022
constexpr std::uint32_t kModeOpenRead = storage::STGM_TRANSACTED | storage::STGM_SHARE_DENY_WRITE | storage::STGM_READ;  // 0x10020
constexpr std::uint32_t kModeReadOnly = storage::STGM_SHARE_DENY_WRITE | storage::STGM_READ;                             // 0x20
constexpr std::uint32_t kModeCompactSource = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;                          // 0x10
// A reader that lets others on: the source of a copy is read under it, so that its holder's
// saves keep the sectors being read.
constexpr std::uint32_t kModeCopySource = storage::STGM_SHARE_DENY_NONE | storage::STGM_READ;
// How many times a job file that changes while it is read is read before it is refused.
constexpr int kJobFileReads = 4;

DesignRescanFunction& designRescan()
{
    static DesignRescanFunction function;
    return function;
}

FileStepFault& fileStepFault()
{
    static FileStepFault fault;
    return fault;
}

// Runs a step of a file command unless a test makes it fail.
template <class Step>
HRESULT runStep(FileStep step, Step&& run)
{
    if (fileStepFault()) {
        const HRESULT hr = fileStepFault()(step);
        if (FAILED(hr))
            return hr;
    }
    return run();
}

QString errorSuffix(const QString& text) { return QLatin1Char(' ') + ui::loadString(IDS_ERROR) + QStringLiteral(": ") + text; }

// Whether name is that of a file made beside a job file ("~job.qrx." and six letters or digits).
bool isMadeBesideJobName(const QString& name)
{
    if (!name.startsWith(QLatin1Char('~')) || name.size() < 1 + 4 + 1 + 6 || name.at(name.size() - 7) != QLatin1Char('.'))
        return false;
    const QString target = name.mid(1, name.size() - 8);
    if (!target.endsWith(QStringLiteral(".qrx"), Qt::CaseInsensitive))
        return false;
    for (qsizetype i = name.size() - 6; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

// What killed commands toward the job files of a folder left there: the files whose record of
// their making is ours (the storage layer's leftovers), and the empty ones named as a file made
// beside a job is, which a command killed before it wrote their record left: nothing is lost with
// an empty file, and one a maker holds (in the making, or open) stays.
void removeLeftoversOf(const QString& folder)
{
    storage::removeLeftoversIn(folder);
    // Every open asks: the names are read as they lie, and only a file so named is looked at.
    QStringList names;
    if (DIR* listing = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '~' && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)) {
                const QString name = QFile::decodeName(entry->d_name);
                if (isMadeBesideJobName(name))
                    names << name;
            }
        }
        ::closedir(listing);
    }
    const QDir dir(folder);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0
            || st.st_uid != ::geteuid())
            continue;
        storage::removeUnheldFile(path);
    }
}

// Copies a whole job file onto target: read under a reader's locks on the source, written
// into a new file beside the target that takes the target's place only at the end, under a
// creator's locks on the target. A held target fails as an open would and is left as it was;
// whatever fails, the target is either untouched or the whole copy.
HRESULT copyJobFile(const QString& sourcePath, const QString& targetPath)
{
    storage::FileLock source;
    HRESULT hr = source.lock(sourcePath, kModeCopySource);
    if (SUCCEEDED(hr) && !source.isHeld())
        hr = STG_E_FILENOTFOUND;
    const QString target = storage::resolvedFilePath(targetPath);
    storage::FileLock held;
    if (SUCCEEDED(hr))
        hr = held.lock(target, kModeCreate);
    if (SUCCEEDED(hr))
        removeLeftoversOf(QFileInfo(target).absolutePath());
    storage::FileBeside fresh;
    if (SUCCEEDED(hr))
        hr = runStep(FileStep::Create, [&] { return fresh.create(target); });
    if (SUCCEEDED(hr))
        hr = runStep(FileStep::Copy, [&] { return storage::copyFileContents(source.fd(), fresh.path()); });
    if (SUCCEEDED(hr))
        hr = runStep(FileStep::Rename, [&] { return storage::replaceFile(fresh.path(), target, held.identity()); });
    if (FAILED(hr))
        fresh.remove();
    return hr;
}

constexpr std::uint32_t kElementRead = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;
constexpr std::uint32_t kElementCreate = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READWRITE | storage::STGM_CREATE;

// Whether a failure of the source is damage to the file's structure (the element is passed over),
// rather than one that stops the copy as any other failure does (a stream held open elsewhere
// is not damaged, and must not be left out).
bool isDamage(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return false;
    if (hr != STG_E_DOCFILECORRUPT)
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    return true;
}

// Copies one stream whole, or answers false when the source cannot be read to its end (its
// chain in the file is damaged). Any other failure is thrown.
bool copyStream(storage::Storage& source, storage::Storage& target, const QString& name, std::uint64_t size)
{
    storage::StreamPtr from;
    if (isDamage(source.openStream(name, kElementRead, &from)))
        return false;
    storage::StreamPtr to;
    HRESULT hr = target.createStream(name, kElementCreate, &to);
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    QByteArray piece(1 << 16, Qt::Uninitialized);
    std::uint64_t copied = 0;
    for (;;) {
        std::uint32_t got = 0;
        if (isDamage(from->read(piece.data(), std::uint32_t(piece.size()), &got)))
            break;
        if (got == 0)
            break;
        std::uint32_t put = 0;
        hr = to->write(piece.constData(), got, &put);
        if (FAILED(hr) || put != got)
            throw CMyException(FAILED(hr) ? hr : STG_E_MEDIUMFULL, "hr", __FILE__, __LINE__);
        copied += got;
    }
    if (copied == size)
        return true;
    to.reset();
    target.destroyElement(name); // a part of a stream would pass for the whole of it
    return false;
}

// Copies what can be read of source into target: the storage layer's own copy, storage by
// storage, and where a storage holds an element the file's structure has lost, its elements one by
// one, passing over the lost ones, so that a damaged job can still be kept under another name. The
// paths passed over go to skipped; any failure but damage is thrown.
void copyReadableElements(storage::Storage& source, storage::Storage& target, const QString& prefix,
                          QStringList* skipped)
{
    std::vector<storage::StatInfo> elements;
    HRESULT hr = source.enumElements(&elements);
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    storage::StatInfo self;
    if (SUCCEEDED(source.stat(&self, storage::STATFLAG_NONAME))) {
        target.setClass(self.clsid);
        target.setStateBits(self.stateBits, 0xFFFFFFFFu);
    }
    for (const storage::StatInfo& element : elements) {
        const QString path = prefix.isEmpty() ? element.name : prefix + QLatin1Char('/') + element.name;
        if (element.type == storage::ElementType::Stream) {
            if (!copyStream(source, target, element.name, element.size))
                skipped->append(path);
            continue;
        }
        if (element.type != storage::ElementType::Storage)
            continue;
        storage::StoragePtr from;
        if (isDamage(source.openStorage(element.name, kElementRead, &from))) {
            skipped->append(path);
            continue;
        }
        storage::StoragePtr to;
        hr = target.createStorage(element.name, kElementCreate, &to);
        if (FAILED(hr))
            throw CMyException(hr, "hr", __FILE__, __LINE__);
        if (isDamage(from->copyTo(*to))) {
            to.reset();
            hr = target.destroyElement(element.name); // what the whole copy left of it
            if (SUCCEEDED(hr))
                hr = target.createStorage(element.name, kElementCreate, &to);
            if (FAILED(hr))
                throw CMyException(hr, "hr", __FILE__, __LINE__);
            std::vector<storage::StatInfo> inside;
            if (isDamage(from->enumElements(&inside))) {
                skipped->append(path);
                to.reset();
                target.destroyElement(element.name);
                continue;
            }
            copyReadableElements(*from, *to, path, skipped);
        }
        hr = to->commit(storage::STGC_DEFAULT);
        if (FAILED(hr))
            throw CMyException(hr, "hr", __FILE__, __LINE__);
    }
}

// An open refused names the file it was about (the user may have picked it among many, or not at
// all when it came with the program's start), and when the file is in use, who may hold it.
CMyException openFailureNamingFile(const CMyException& error, const QString& path)
{
    QString text = error.message() + QStringLiteral("\n\nFile: ") + QDir::toNativeSeparators(path);
    if (error.message() == ui::loadString(IDS_CANNOT_OPEN_IN_USE))
        text += QStringLiteral("\nAnother copy of the program, on this computer or on another station, has it open.");
    return CMyException(error.Error(), text);
}

// A job file's open refused, worded as File Open words it. What the path names when it is no
// file (a named pipe, a device, a loop of symbolic links) is said as it is: the storage answers
// those with "Access Denied." or as a file that is not there.
CMyException openRefusal(HRESULT hr, const QString& path)
{
    if (hr == STG_E_FILEALREADYEXISTS) // the storage layer's word for a file that is no compound file
        return CMyException(E_FILE_INVALID, ui::loadString(IDS_FILE_INVALID));
    if (hr == STG_E_LOCKVIOLATION || hr == STG_E_SHAREVIOLATION)
        return CMyException(E_CANNOT_OPEN_FILE, ui::loadString(IDS_CANNOT_OPEN_IN_USE));
    if (const QString why = storage::whyNotARegularFile(path); !why.isEmpty())
        return CMyException(E_CANNOT_OPEN_FILE, ui::loadString(IDS_CANNOT_OPEN) + QStringLiteral(" The job file cannot be read: ") + why + u'.');
    return CMyException(E_CANNOT_OPEN_FILE, ui::loadString(IDS_CANNOT_OPEN) + systemErrorSuffix(hr));
}

// A job file that another program wrote over each time it was read (a copy or a sync tool onto it).
CMyException changedWhileOpened()
{
    return CMyException(E_CANNOT_OPEN_FILE, ui::loadString(IDS_CANNOT_OPEN)
                                                + QStringLiteral(" It changed while it was being opened: another program "
                                                                 "wrote over it each time it was read. Try again once "
                                                                 "that program has finished."));
}

// The size and times of the file at path, when it can be looked at.
std::optional<struct stat> statusOfPath(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// Runs a step of opening a job, its refusal naming the file it was about.
template <class Step>
auto namingFile(const QString& path, Step&& step)
{
    try {
        return step();
    } catch (const CReportedException&) {
        throw;
    } catch (const CMyException& error) {
        throw openFailureNamingFile(error, path);
    } catch (const std::bad_alloc&) {
        // A large job under a limit on the program's memory: the box read only "std::bad_alloc".
        throw CMyException(E_OUTOFMEMORY, QStringLiteral("The job cannot be opened: memory ran out while it was being "
                                                         "read. Close other programs and open it again.\n\nFile: ")
                                              + QDir::toNativeSeparators(path));
    }
}


// Save As refused, naming the file and why: a refusal of access is told as the user can mend it
// (the file is read-only, the folder cannot be written to), which the system's "Access Denied."
// did not say.
CMyException saveAsRefusal(const QString& path, const QString& target, HRESULT hr)
{
    QString text = ui::loadString(IDS_CANNOT_SAVE);
    const QFileInfo file(target);
    const QString folder = file.absolutePath();
    const QString code = QStringLiteral(" (error 0x%1).").arg(QString::number(std::uint32_t(hr), 16).toUpper().rightJustified(8, QLatin1Char('0')));
    if (hr == STG_E_ACCESSDENIED && file.exists() && !file.isWritable())
        text += QStringLiteral(" The file is read-only") + code;
    else if (hr == STG_E_ACCESSDENIED && !QFileInfo(folder).isWritable())
        text += QStringLiteral(" The folder \"%1\" cannot be written to").arg(QDir::toNativeSeparators(folder)) + code;
    else
        text += systemErrorSuffix(hr);
    return CMyException(E_CANNOT_SAVE_FILE, text + QStringLiteral("\n\nFile: ") + QDir::toNativeSeparators(path));
}

// Close & Compact puts a new file in the place of the job's: a job opened read-only (its file
// or its folder cannot be written to, or the user made the file read-only to protect it) is
// left as its file is.
CMyException compactRefusedReadOnly(const QString& path)
{
    return CMyException(E_CANNOT_SAVE_FILE,
                        QStringLiteral("The job cannot be compacted: it was opened read-only, as its file or the folder it is in "
                                       "cannot be written to, and its file is left as it is.\n\nFile: ")
                            + QDir::toNativeSeparators(path));
}

} // namespace

void SetDesignRescanFunction(DesignRescanFunction function) { designRescan() = std::move(function); }

void SetFileStepFault(FileStepFault fault) { fileStepFault() = std::move(fault); }

SectionReadFault& sectionReadFault()
{
    static SectionReadFault fault;
    return fault;
}

void SetSectionReadFault(SectionReadFault fault) { sectionReadFault() = std::move(fault); }

SectionTurnHook& sectionTurnHook()
{
    static SectionTurnHook hook;
    return hook;
}

void SetSectionTurnHook(SectionTurnHook hook) { sectionTurnHook() = std::move(hook); }

void RescanDesignsAndNotify(const QString& templateFolder)
{
    if (designRescan())
        designRescan()(templateFolder);
}

// ---- construction and queries ----

CTheDocument::CTheDocument() : d(std::make_unique<State>(*this))
{
    registerDocumentStrings();
    const COptions& options = GetOptions();
    m_primaryIsFirst = options.PrimaryIsFirst;
    m_draftSize = options.DefaultDraftSize;
    d->aspectRatios = ApplicationAspectRatios();
}

CTheDocument::~CTheDocument()
{
    dropFileReads();
    try {
        if (m_jobOpen)
            ClearAllSections();
    } catch (...) {
        // The document is going away; the transacted file keeps its last committed state.
    }
}

// ---- the collections ----

const AspectRatios& CTheDocument::GetImageDefaults() const { return d->aspectRatios; }
AspectRatios& CTheDocument::ImageDefaults() { return d->aspectRatios; }
const DetailsDefinitions& CTheDocument::GetDetailsDefinitions() const { return d->definitions; }
const DetailsFields& CTheDocument::GetFileFields() const { return d->definitions.File; }
const DetailsFields& CTheDocument::GetFolderFields() const { return d->definitions.Folders; }
const DetailsFields& CTheDocument::GetItemFields() const { return d->definitions.Items; }
const DetailsFields& CTheDocument::GetImageFields() const { return d->definitions.Images; }
const DetailsTags& CTheDocument::GetFolderTags() const { return d->definitions.FolderTags; }
const DetailsTags& CTheDocument::GetItemTags() const { return d->definitions.ItemTags; }
DetailsValues CTheDocument::GetFileValues() const { return d->fileValues; }
DetailsValues& CTheDocument::FileValues() { return d->fileValues; }
Details& CTheDocument::FileDetails() { return d->fileDetails; }
CFoldersList& CTheDocument::Folders() { return d->folders; }
CItemsList& CTheDocument::Items() { return d->items; }
CMatchTable& CTheDocument::MatchTable() { return d->match; }
const CMatchTable& CTheDocument::GetMatchTable() const { return d->match; }
CObjectLinksOneMany& CTheDocument::FolderTree() { return d->folderTree; }
CObjectLinksOneMany& CTheDocument::ImagesFolder() { return d->imagesFolder; }
CObjectLinksOneOne& CTheDocument::FolderImage() { return d->folderImage; }
CObjectLinksManyMany& CTheDocument::FolderSubjects() { return d->folderSubjects; }
CObjectLinksOneMany& CTheDocument::SubjectsHome() { return d->subjectsHome; }
CItemRelationships& CTheDocument::Relationships() { return d->relationships; }
CObjectLinksOneMany& CTheDocument::GroupsFolder() { return d->groupsFolder; }
CObjectLinksOneMany& CTheDocument::CompositesLinks() { return d->compositesLinks; }
bool CTheDocument::HasItem(const QString& id) const { return d->items.Contains(id); }
bool CTheDocument::HasFolder(const QString& id) const { return d->folders.Contains(id); }
CCompositesList& CTheDocument::GetCompositesList() { return d->composites; }
std::map<CObjectID, CTheDocument::CompositeTweaks>& CTheDocument::CompositeTweakTable() { return d->tweaks; }
void CTheDocument::ClearGroupSections() { d->groups.Clear(); }
CGroupsList& CTheDocument::GetGroupsList() { return d->groups; }
CObjectLinksOneMany& CTheDocument::GetGroupLinks() { return d->groupsFolder; }
CObjectIDList CTheDocument::GetGroupIds() const { return d->groups.GetIDs(); }
const GroupRecord& CTheDocument::GetGroup(const QString& id) const { return d->groups.Get(id); }
COrders& CTheDocument::GetOrders() { return d->orders; }
CPackages& CTheDocument::GetPackages() { return d->packages; }
CPayments& CTheDocument::GetPayments() { return d->payments; }
CPrintQueues& CTheDocument::GetPrintQueues() { return d->queues; }

QString CTheDocument::GetDisplayPathName() const
{
    if (!m_jobOpen)
        return {};
    if (GetOptions().FileOnNew || !m_jobPath.isEmpty())
        return m_jobPath;
    return ui::loadString(IDS_UNTITLED);
}

QString CTheDocument::GetJobTitle() const
{
    if (m_jobPath.isEmpty())
        return ui::loadString(IDS_UNTITLED);
    return GetFileTitleOfPath(GetFileNameOfPath(m_jobPath));
}

bool CTheDocument::IsOpenJobFile(const QString& path) const
{
    return m_jobOpen && (storage::isSameFile(path, m_jobPath) || storage::isSameFile(path, m_workingFilePath));
}

QString CTheDocument::GetWindowTitle() const
{
    QString title = ui::loadString(IDS_APP_NAME);
    const QString path = GetDisplayPathName();
    if (!path.isEmpty())
        title += QStringLiteral(" - ") + path;
    // Every change would be refused at the save: the title says so before any is made.
    if (m_jobOpen && m_readOnly)
        title += QStringLiteral(" (read-only)");
    return title;
}

void CTheDocument::UpdateTitle() const
{
    ui::userPrompt().setMainWindowTitle(GetWindowTitle());
}

void CTheDocument::Freeze()
{
    if (++m_freezeCount == 1) {
        FileFreezeEvent event;
        Fire(&event);
    }
}

bool CTheDocument::Unfreeze()
{
    if (m_freezeCount == 0)
        return false; // one release more than takes changes nothing
    if (--m_freezeCount == 0) {
        FileUnfreezeEvent event;
        Fire(&event);
        return true;
    }
    return false;
}

void CTheDocument::FireQueueKeyEvent(int character, std::uint8_t shiftDown, int flag)
{
    QueueKeyEvent event(character, shiftDown, flag);
    Fire(&event);
}

void CTheDocument::OnPostPrint()
{
    // Pages printed in the run are not drawn again from their cached pictures.
    GetPageImageCache().Clear();
    // Output reads graphics and masks at full quality; screens need them no more.
    d->pictures.finalGraphics.Clear();
    d->pictures.finalMasks.Clear();
    PostPrintEvent event;
    Fire(&event);
    ShowMissingPictures();
}

CTheDocumentUser::CTheDocumentUser(CTheDocument* document) : m_document(document)
{
    if (m_document)
        m_document->Subscribe(this);
}

CTheDocumentUser::~CTheDocumentUser()
{
    if (m_document)
        m_document->Unsubscribe(this);
}

// ---- commands ----

bool CTheDocument::IsCommandEnabled(int command) const
{
    switch (command) {
    case ID_FILE_NEW: case ID_FILE_NEW_FROM_FILE: case ID_FILE_OPEN: case ID_EDIT_PACKS:
        return true;
    case ID_FILE_CLOSE_COMPACT:
        // Compacting replaces the job's own file: a job without a name has none.
        return m_jobOpen && !m_jobPath.isEmpty() && !m_readOnly;
    case ID_FILE_SAVE: case ID_FILE_SAVE_AS: case ID_FILE_CLOSE: case ID_FILE_PRINT: case ID_EDIT_QUEUES:
    case ID_QUEUE_IMPORT: case ID_QUEUE_STATISTICS: case ID_FILE_NOTES: case ID_IMAGE_GUIDES: case ID_FILE_PROPERTIES:
    case ID_EXPORT_IMAGES: case ID_PURGE_IMAGES: case ID_FILE_MERGE: case ID_SETUP_FIELDS:
        return m_jobOpen;
    default:
        return false;
    }
}

void CTheDocument::OnCommand(int command)
{
    try {
        RunCommand(command);
    } catch (...) {
        ReportCurrentException();
    }
    UpdateTitle();
}

QString CTheDocument::ChooseFile(bool save, int titleId, const QString& startAt)
{
    COptions& options = GetOptions();
    ui::FileDialogRequest request;
    request.save = save;
    request.title = ui::loadString(titleId);
    request.folder = options.FilesPath;
    if (!startAt.isEmpty()) {
        const QFileInfo start(startAt);
        request.folder = start.absolutePath();
        request.fileName = start.fileName();
    }
    request.filter = fileFilter();
    request.defaultSuffix = QStringLiteral("qrx");
    request.overwritePrompt = save;
    request.mustExist = !save;
    QString path = ui::userPrompt().chooseFile(request);
    if (!path.isEmpty())
        options.FilesPath = QFileInfo(path).absolutePath() + QLatin1Char('/');
    return path;
}

void CTheDocument::RunCommand(int command)
{
    switch (command) {
    case ID_FILE_NEW:
        if (!PromptSaveModified() || !NewJob())
            return;
        makeFolderCurrent(m_jobPath);
        if (!m_jobPath.isEmpty())
            ui::userPrompt().addRecentFile(m_jobPath);
        return;
    case ID_FILE_NEW_FROM_FILE: {
        if (!PromptSaveModified())
            return;
        QString source = ChooseFile(false, IDS_NEW_FILE);
        if (source.isEmpty())
            return;
        if (NewJobFromFile(source)) {
            makeFolderCurrent(source);
            CheckColorSpaces(false);
        }
        return;
    }
    case ID_FILE_OPEN: {
        if (!PromptSaveModified())
            return;
        QString path = ChooseFile(false, IDS_OPEN_FILE);
        if (path.isEmpty())
            return;
        if (IsOpenJobFile(path))
            return;
        // Opened before the job that is open closes, which a file that cannot be opened leaves
        // as it was.
        bool readOnly = false;
        storage::StoragePtr root = namingFile(path, [&] { return OpenJobStorage(path, false, &readOnly); });
        if (!CloseJob())
            return;
        namingFile(path, [&] { return OpenJobFrom(path, std::move(root), readOnly); });
        makeFolderCurrent(path);
        CheckColorSpaces(false);
        // A job made read-only by its damaged sections has said so in the box that names them.
        if (m_readOnly && !IsReadOnlyByFaults())
            ui::messageBox(IDS_READ_ONLY_OPENED, ui::Buttons::Ok, ui::Icon::Information);
        ui::userPrompt().addRecentFile(path);
        return;
    }
    case ID_FILE_SAVE:
        if (SaveJob() && !m_jobPath.isEmpty())
            ui::userPrompt().addRecentFile(m_jobPath);
        return;
    case ID_FILE_SAVE_AS:
        if (SaveJobAs()) {
            makeFolderCurrent(m_jobPath);
            ui::userPrompt().addRecentFile(m_jobPath);
        }
        return;
    case ID_FILE_CLOSE:
        if (PromptSaveModified())
            CloseJob();
        return;
    case ID_FILE_CLOSE_COMPACT:
        // Refused before the question to save, which a job opened read-only cannot answer by a save.
        if (m_jobOpen && m_readOnly)
            throw compactRefusedReadOnly(m_jobPath);
        if (PromptSaveModified())
            CompactJobFile();
        return;
    case ID_FILE_NOTES:
        OnNotes();
        return;
    case ID_QUEUE_IMPORT:
        OnImportQueueFile();
        return;
    default:
        return;
    }
}

// ---- the job file ----

namespace {

// Where the working files of jobs without a name are made: the files folder, else the
// temporary folder.
QStringList temporaryJobFolders()
{
    QStringList folders;
    const QString filesPath = GetOptions().FilesPath;
    if (!filesPath.isEmpty())
        folders << filesPath;
    folders << QDir::tempPath();
    return folders;
}

} // namespace

void CTheDocument::RemoveLeftoverWorkingFiles() const
{
    for (const QString& folder : temporaryJobFolders()) {
        const QDir dir(folder);
        const QStringList names = dir.entryList({QStringLiteral("~xo??????")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            const QString path = dir.filePath(name);
            const QFileInfo info(path);
            if (info.isSymLink() || info.ownerId() != ::geteuid() || storage::isSameFile(path, m_workingFilePath))
                continue;
            // Only one that holds nothing: a working file with the job's sections in it is what a
            // Save As killed before its rename left, the only copy of that job.
            storage::StoragePtr root;
            std::vector<storage::StatInfo> elements;
            if (FAILED(storage::openStorage(path, kModeCompactSource, &root)) || FAILED(root->enumElements(&elements))
                || !elements.empty())
                continue;
            root.reset();
            storage::removeUnheldFile(path);
        }
    }
}

QString CTheDocument::MakeTemporaryJobPath() const
{
    RemoveLeftoverWorkingFiles();
    for (const QString& folder : temporaryJobFolders()) {
        QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral("~xoXXXXXX")));
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            return QFile::decodeName(pattern);
        }
    }
    throw CMyException(hresultFromWin32(std::uint32_t(errno)), "HRESULT_FROM_WIN32(GetLastError())", __FILE__, __LINE__);
}

void CTheDocument::SelectCurrentQueue()
{
    // A job without queues gets a default one; a current queue that names none falls back to
    // the first; the pack set follows the current queue.
    d->queues.SelectCurrentQueue();
    m_selectedQueue = d->queues.GetCurrentQueueId();
    m_selectedPackSet = d->queues.GetCurrentPackSetId();
}

void CTheDocument::ResetJobDefaults()
{
    const COptions& options = GetOptions();
    m_attributeTexts = {};
    m_imageImport = false;
    m_attributesValue = 0;
    m_draftSize = options.DefaultDraftSize;
    m_primaryIsFirst = options.PrimaryIsFirst;
    d->aspectRatios = ApplicationAspectRatios();
}

void CTheDocument::FireOpenedEvents(bool isNew, const QString& packSetBefore, const QString& templateFolderBefore)
{
    if (isNew) {
        FileNewEvent event;
        Fire(&event);
    } else {
        FileOpenEvent event;
        Fire(&event);
    }
    QueuesSelectedEvent queues(m_selectedQueue);
    Fire(&queues);
    if (m_selectedPackSet != packSetBefore) {
        PackSetSelectedEvent packSet(m_selectedPackSet);
        Fire(&packSet);
    }
    if (GetTemplateFolder() != templateFolderBefore) {
        TemplateFolderEvent folder(GetTemplateFolder());
        Fire(&folder);
    }
}

bool CTheDocument::NewJob()
{
    const COptions& options = GetOptions();
    QString path;
    if (options.FileOnNew) {
        path = ChooseFile(true, IDS_NEW_FILE);
        if (path.isEmpty())
            return false;
    } else {
        path = MakeTemporaryJobPath();
    }
    if (m_jobOpen && !CloseJob()) {
        if (!options.FileOnNew)
            QFile::remove(path);
        return false;
    }

    // A job named at once is made in a new file beside its name, which takes the name only once
    // its first save is whole: a job already there (the user agreed to replace it) stays whole
    // until then, and whatever fails or kills the program on the way leaves it as it was. The
    // name is held under a creator's locks meanwhile, as a new compound file there would hold it.
    const QString target = options.FileOnNew ? storage::resolvedFilePath(path) : QString();
    storage::FileLock held;
    storage::FileBeside fresh;
    HRESULT hr = S_OK;
    if (options.FileOnNew) {
        hr = held.lock(target, kModeCreate);
        if (SUCCEEDED(hr)) {
            removeLeftoversOf(QFileInfo(target).absolutePath()); // of a command toward it that was killed
            hr = runStep(FileStep::Create, [&] { return fresh.create(target); });
        }
    }
    storage::StoragePtr root;
    if (SUCCEEDED(hr))
        hr = storage::createDocfile(options.FileOnNew ? fresh.path() : path, kModeCreate, &root);
    if (FAILED(hr)) {
        root.reset();
        fresh.remove();
        if (!options.FileOnNew)
            QFile::remove(path);
        const CMyException refusal(E_CANNOT_CREATE_FILE, ui::loadString(IDS_CANNOT_CREATE) + systemErrorSuffix(hr));
        if (options.FileOnNew)
            throw openFailureNamingFile(refusal, path);
        throw refusal;
    }
    m_root = root;
    m_sectionMemos.clear(); // a new file holds no sections yet

    const QString templateBefore = GetTemplateFolder();
    const QString packSetBefore = m_selectedPackSet;
    RescanDesignsAndNotify(QString());

    ResetJobDefaults();
    SetDetailsDefinitions(GetDefaultDetails());
    CheckColorSpaces(true);
    ResetUsedGraphics();
    SelectCurrentQueue();
    if (options.MatchTableLocked)
        d->match.SetFlag(true);

    m_headerText.clear();
    m_jobId = QUuid::createUuid();
    m_creation.Clear();
    m_lastSave.Clear();
    m_openCounter = 1;
    m_jobOpen = true;
    m_readOnly = false;
    if (options.FileOnNew) {
        m_jobPath = path;
        m_workingFilePath.clear();
    } else {
        m_jobPath.clear();
        m_workingFilePath = path;
    }
    if (options.FileOnNew) {
        try {
            hr = runStep(FileStep::Commit, [&] { return SaveJob() ? S_OK : E_CANNOT_SAVE_FILE; });
            if (SUCCEEDED(hr))
                hr = runStep(FileStep::Rename, [&] { return storage::replaceFile(fresh.path(), target, held.identity()); });
        } catch (...) {
            ClearAllSections();
            root.reset();
            fresh.remove();
            throw;
        }
        if (FAILED(hr)) {
            ClearAllSections();
            root.reset();
            fresh.remove();
            throw openFailureNamingFile(
                CMyException(E_CANNOT_CREATE_FILE, ui::loadString(IDS_CANNOT_CREATE) + systemErrorSuffix(hr)), path);
        }
        // The open storage holds the new file, which now has the name.
        fresh.release();
        held.release();
    }
    SetDirty(false);
    FireOpenedEvents(true, packSetBefore, templateBefore);
    return true;
}

bool CTheDocument::NewJobFromFile(const QString& sourcePath, const QString& chosenTarget)
{
    const COptions& options = GetOptions();
    QString target = chosenTarget;
    bool temporary = false; // a temporary file made here, and so removed here when the job does not start
    if (target.isEmpty()) {
        if (options.FileOnNew) {
            target = ChooseFile(true, IDS_NEW_FILE);
            if (target.isEmpty())
                return false;
        } else {
            target = MakeTemporaryJobPath();
            temporary = true;
        }
    }
    auto discardTemporary = [&] {
        if (temporary)
            QFile::remove(target);
    };
    // Copied onto itself, the source would be gone before it was read.
    if (storage::isSameFile(sourcePath, target)) {
        discardTemporary();
        throw CMyException(E_CANNOT_CREATE_FILE,
                           ui::loadString(IDS_CANNOT_CREATE) + errorSuffix(QStringLiteral("The new job cannot be its own source file.")));
    }
    // The source is looked at before the job that is open closes: one that cannot be opened (gone,
    // a folder, no job file, damaged) is named with the cause, and that job stays.
    {
        storage::StoragePtr source;
        const HRESULT probe = storage::openStorage(sourcePath, storage::STGM_TRANSACTED | kModeCopySource, &source);
        if (FAILED(probe)) {
            discardTemporary();
            throw openFailureNamingFile(openRefusal(probe, sourcePath), sourcePath);
        }
    }
    try {
        if (!CloseJob()) {
            discardTemporary();
            return false;
        }
    } catch (...) {
        discardTemporary();
        throw;
    }
    const HRESULT hr = copyJobFile(sourcePath, target);
    if (FAILED(hr)) {
        discardTemporary();
        // What the source could not give is said of the source; anything else of the new file.
        const bool ofSource = hr == STG_E_FILENOTFOUND || !storage::FileIdentity::of(sourcePath).exists;
        throw openFailureNamingFile(CMyException(E_CANNOT_CREATE_FILE, ui::loadString(IDS_CANNOT_CREATE) + systemErrorSuffix(hr)),
                                    ofSource ? sourcePath : target);
    }
    try {
        // The copy holds the source's bytes: a refusal to open it is about the source.
        namingFile(sourcePath, [&] { return OpenJobFile(target, false); });
    } catch (...) {
        discardTemporary();
        throw;
    }
    // Only a temporary file made here is the working file of a job without a name, which its
    // close deletes: a target the caller named is a job file of its own.
    if (temporary) {
        m_workingFilePath = target;
        m_jobPath.clear();
    }
    return true;
}

storage::StoragePtr CTheDocument::OpenJobStorage(const QString& path, bool readOnlyRequested, bool* readOnly)
{
    HRESULT firstRefusal = S_OK;
    bool rewriteSeen = false;
    for (int opens = 1;; ++opens) {
        const std::optional<struct stat> before = statusOfPath(path);
        storage::StoragePtr root;
        HRESULT hr;
        *readOnly = readOnlyRequested;
        // Watched for a rewrite in place until its sections are all read (see LoadAllSections).
        if (readOnlyRequested) {
            hr = storage::openStorageWatched(path, kModeReadOnly, &root);
        } else {
            hr = storage::openStorageWatched(path, kModeOpen, &root);
            if (hr == STG_E_ACCESSDENIED) {
                hr = storage::openStorageWatched(path, kModeOpenRead, &root);
                *readOnly = true;
            }
        }
        if (SUCCEEDED(hr))
            return root;
        // A file caught while another program writes it over (emptied by a copy onto it) reads as
        // no job or a damaged one: it is opened again, and refused as changing if it keeps changing.
        const std::optional<struct stat> after = statusOfPath(path);
        const bool changing = hr != STG_E_LOCKVIOLATION && hr != STG_E_SHAREVIOLATION && hr != STG_E_ACCESSDENIED
                              && before && after && !storage::sameFileVersion(*before, *after);
        if (!changing)
            throw openRefusal(hr, path);
        if (opens == 1)
            firstRefusal = hr;
        rewriteSeen = rewriteSeen || before->st_size != after->st_size || hr != firstRefusal;
        if (opens == kJobFileReads) {
            // Refused the same way each time at one size, only its times moving (a sync client, a
            // touch): the file's own answer, not a rewrite.
            if (!rewriteSeen)
                throw openRefusal(hr, path);
            throw changedWhileOpened();
        }
    }
}

bool CTheDocument::OpenJobFile(const QString& path, bool readOnlyRequested)
{
    bool readOnly = false;
    storage::StoragePtr root = OpenJobStorage(path, readOnlyRequested, &readOnly);
    return OpenJobFrom(path, std::move(root), readOnly);
}

bool CTheDocument::OpenJobFrom(const QString& path, storage::StoragePtr root, bool readOnly)
{
    ui::userPrompt().setWaitCursor(true);
    const QString templateBefore = GetTemplateFolder();
    const QString packSetBefore = m_selectedPackSet;
    // A file that another program writes over in place while it is read (a copy or a sync tool
    // onto it; the deny-write lock of a read-write open binds only programs that ask for locks)
    // is read again from its start, in the mode it was opened in; one that changes at every read
    // is refused in words. A job of two versions is never opened.
    for (int read = 1;; ++read) {
        m_root = root;
        m_readOnly = readOnly;
        m_jobPath = path; // sections that resolve paths against the job need it while they load
        // What a read says (a queue that could not be read) is said once the read is kept: one
        // thrown away for a rewrite left its boxes over the job then opened whole.
        ui::HeldMessages held;
        try {
            ResetJobDefaults();
            LoadAllSections();
            held.show();
            break;
        } catch (const JobFileChangedWhileRead&) {
        } catch (const std::bad_alloc&) {
            // Memory that ran out is told as such, whatever the file did meanwhile.
            ClearAllSections();
            ui::userPrompt().setWaitCursor(false);
            throw;
        } catch (...) {
            // A section that the rewrite cut or mixed fails as a damaged one would: only a file
            // that stayed as it was is refused for it.
            if (storage::readsWereOneVersion(*root)) {
                ClearAllSections();
                held.show();
                ui::userPrompt().setWaitCursor(false);
                throw;
            }
        }
        ClearAllSections();
        storage::StatInfo opened;
        const HRESULT statHr = root->stat(&opened, storage::STATFLAG_NONAME);
        // Its locks go with it before the file is opened again.
        root.reset();
        // A file caught halfway through being written (a copy that has emptied it) fails to open:
        // it is still changing, and is tried again with the other reads. Read again, it is
        // confirmed by content: times that move alone (a sync client, a touch) refused a job that
        // had not changed.
        for (; read < kJobFileReads && SUCCEEDED(statHr); ++read) {
            if (SUCCEEDED(storage::openStorageWatched(path, opened.mode, &root, storage::RewriteCheck::ByContent)))
                break;
        }
        if (!root) {
            ui::userPrompt().setWaitCursor(false);
            throw changedWhileOpened();
        }
    }
    ++m_openCounter;
    SelectCurrentQueue();

    // What killed commands toward files of this folder left, their own targets or not.
    if (!readOnly)
        removeLeftoversOf(QFileInfo(path).absolutePath());

    QFileInfo info(path);
    QString templates = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("#templates");
    RescanDesignsAndNotify(QFileInfo(templates).isDir() ? templates : QString());

    m_jobOpen = true;
    SetDirty(false);
    FireOpenedEvents(false, packSetBefore, templateBefore);
    ui::userPrompt().setWaitCursor(false);
    return true;
}


CTheDocument* CTheDocument::OpenDocumentFile(const QString& path)
{
    try {
        if (IsOpenJobFile(path))
            return this;
        // The file is opened before the job that is open closes: one that cannot be opened (gone,
        // in use, damaged) leaves that job on screen as it was.
        bool readOnly = false;
        storage::StoragePtr root = namingFile(path, [&] { return OpenJobStorage(path, false, &readOnly); });
        if (!GetOptions().FileOnNew && !PromptSaveModified())
            return nullptr;
        if (!CloseJob())
            return nullptr;
        namingFile(path, [&] { return OpenJobFrom(path, std::move(root), readOnly); });
        makeFolderCurrent(path);
        CheckColorSpaces(false);
        ui::userPrompt().addRecentFile(path);
    } catch (const ComError& error) {
        ShowComError(error);
        UpdateTitle();
        return nullptr;
    } catch (const std::exception& error) {
        ReportException(error);
        UpdateTitle();
        return nullptr;
    }
    UpdateTitle();
    return this;
}

bool CTheDocument::SaveJob()
{
    if (!m_jobOpen)
        return true;
    if (m_readOnly) {
        // Nothing can be written to a file opened for reading: say so and offer another name,
        // rather than report a save that did not happen.
        if (ui::messageBox(IDS_READ_ONLY_SAVE, ui::Buttons::YesNo, ui::Icon::Warning) == ui::Answer::Yes)
            return SaveJobAs();
        return false;
    }
    if (m_jobPath.isEmpty() && !m_workingFilePath.isEmpty())
        return SaveJobAs(); // a job without a name gets one, so it is never lost with its temporary file

    FileFreezeGuard freeze(*this);
    FileSavingEvent saving;
    Fire(&saving);
    BusyScope busy(IDS_SAVING);
    try {
        SaveAllSections();
    } catch (...) {
        if (m_root)
            m_root->revert();
        throw;
    }
    SetDirty(false);
    FileSavedEvent saved;
    Fire(&saved);
    return true;
}

bool CTheDocument::SaveJobAs()
{
    if (!m_jobOpen)
        return false;
    for (;;) {
        // Beside the job under its own name: the folder another file dialog used last is
        // rarely where the user wants the copy.
        QString path = ChooseFile(true, IDS_SAVE_AS, m_jobPath);
        if (path.isEmpty())
            return false;
        // A job opened read-only cannot be written into the file it has open for reading, and
        // the only hold on that file is its own: it needs another name.
        if (m_readOnly && IsOpenJobFile(path)) {
            if (ui::messageBox(IDS_READ_ONLY_SAVE, ui::Buttons::YesNo, ui::Icon::Warning) == ui::Answer::Yes)
                continue;
            return false;
        }
        return SaveJobAsTo(path);
    }
}

bool CTheDocument::SaveJobAsTo(const QString& path)
{
    if (storage::isSameFile(path, m_jobPath) && !m_readOnly) {
        // Another spelling of the job's own file ("./job.qrx", a link to it) is not kept as the
        // job's path, title or recent-file entry.
        m_jobPath = QFileInfo(path).canonicalFilePath();
        return SaveJob();
    }
    FileFreezeGuard freeze(*this);
    {
        FileSavingAsEvent event;
        Fire(&event);
    }
    std::optional<BusyScope> busy(std::in_place, IDS_SAVING);
    HRESULT failure = S_OK;

    // The chosen file is replaced only under a creator's locks on it, as a new compound file
    // there would take them: a file another opener holds fails with the lock violation and stays
    // as it was, and nobody opens it between the look and the replacement.
    const QString target = storage::resolvedFilePath(path);
    storage::FileLock held;
    // A job without a name moves its working file to the name; a read-only one (a damaged file)
    // cannot write its sections there first, and is copied instead, as a named job is.
    if (m_jobPath.isEmpty() && !m_workingFilePath.isEmpty() && !m_readOnly) {
        SaveAllSections();
        // The working file moves under the open storage, which keeps holding it at its new name.
        HRESULT hr = held.lock(target, kModeCreate);
        if (SUCCEEDED(hr)) {
            removeLeftoversOf(QFileInfo(target).absolutePath()); // of a save as toward it that was killed
            storage::matchPermissions(m_workingFilePath, target);
        }
        if (SUCCEEDED(hr))
            hr = runStep(FileStep::Rename, [&] { return storage::replaceFile(m_workingFilePath, target, held.identity()); });
        if (hr == storage::STG_E_NOTSAMEDEVICE_RENAME) {
            // Another file system: a copy made beside the target takes its place instead.
            storage::FileBeside fresh;
            storage::StoragePtr reopened;
            hr = fresh.create(target);
            if (SUCCEEDED(hr)) {
                hr = runStep(FileStep::Copy, [&] {
                    // The open storage holds the working file and has just committed it: it is
                    // read as it lies.
                    QFile working(m_workingFilePath);
                    if (!working.open(QIODevice::ReadOnly))
                        return HRESULT(STG_E_READFAULT);
                    return storage::copyFileContents(working.handle(), fresh.path());
                });
            }
            if (SUCCEEDED(hr))
                hr = runStep(FileStep::Commit, [&] { return storage::openStorage(fresh.path(), kModeOpen, &reopened); });
            if (SUCCEEDED(hr))
                hr = runStep(FileStep::Rename, [&] { return storage::replaceFile(fresh.path(), target, held.identity()); });
            if (SUCCEEDED(hr)) {
                fresh.release();
                m_root = reopened;
                QFile::remove(m_workingFilePath);
            } else {
                reopened.reset();
                fresh.remove();
            }
        }
        held.release();
        if (SUCCEEDED(hr)) {
            m_workingFilePath.clear();
            m_jobPath = path;
        } else {
            failure = hr; // the job goes on in its working file, which never left the storage
        }
    } else {
        // The copy is made in a new file beside the target, which takes the target's place only
        // once whole: whatever fails, the target is untouched and only the new file goes.
        storage::StoragePtr created;
        storage::FileBeside fresh;
        QStringList skipped;
        HRESULT hr = held.lock(target, kModeCreate);
        if (SUCCEEDED(hr)) {
            removeLeftoversOf(QFileInfo(target).absolutePath()); // of a save as toward it that was killed
            hr = fresh.create(target);
        }
        if (SUCCEEDED(hr))
            hr = runStep(FileStep::Create, [&] { return storage::createDocfile(fresh.path(), kModeCreate, &created); });
        if (SUCCEEDED(hr)) {
            hr = runStep(FileStep::Copy, [&] {
                const HRESULT whole = m_root->copyTo(*created);
                if (whole != STG_E_DOCFILECORRUPT)
                    return whole;
                // An element the file's structure has lost stops the whole copy: what can be
                // read is copied into the new file afresh, element by element.
                created.reset();
                HRESULT again = storage::createDocfile(fresh.path(), kModeCreate, &created);
                if (FAILED(again))
                    return again;
                try {
                    copyReadableElements(*m_root, *created, QString(), &skipped);
                } catch (const CMyException& error) {
                    return error.Error();
                }
                return S_OK;
            });
        }
        if (SUCCEEDED(hr))
            hr = runStep(FileStep::Commit, [&] { return created->commit(storage::STGC_DEFAULT); });
        if (SUCCEEDED(hr))
            hr = runStep(FileStep::Rename, [&] { return storage::replaceFile(fresh.path(), target, held.identity()); });
        held.release();
        if (FAILED(hr)) {
            created.reset();
            fresh.remove();
            failure = hr;
        } else {
            fresh.release();
            m_root = created;
            m_jobPath = path;
            m_readOnly = false;
            // The temporary file the job lived in until now, if it had no name.
            const QString working = std::exchange(m_workingFilePath, QString());
            auto removeWorking = [&] {
                if (!working.isEmpty())
                    QFile::remove(working);
            };
            ForgetSkippedSections(skipped);
            try {
                SaveAllSections();
            } catch (...) {
                m_root->revert();
                removeWorking();
                throw;
            }
            removeWorking();
        }
    }
    busy.reset();
    if (FAILED(failure))
        throw saveAsRefusal(path, target, failure);
    SetDirty(false);
    FileSavingAsEvent event;
    Fire(&event);
    return true;
}

bool CTheDocument::PromptSaveModified()
{
    if (!m_jobOpen)
        return true;
    if (m_refuseClose)
        return false;
    FileFreezeGuard freeze(*this);
    if (IsDirty() && !GetOptions().FileOnNew) {
        // Named, so that the user knows which job the question is about.
        const QString question = ui::loadString(IDS_SAVE_PROMPT) + QStringLiteral("\n\n") + GetDisplayPathName();
        switch (ui::messageBox(question, ui::Buttons::YesNoCancel, ui::Icon::Question)) {
        case ui::Answer::Yes: return SaveJob();
        case ui::Answer::No: return true;
        default: return false;
        }
    }
    return true;
}

bool CTheDocument::CloseJob()
{
    if (!m_jobOpen)
        return true;
    FileFreezeGuard freeze(*this);
    // Asked while the job is still on screen, and before a save, so that Cancel keeps all of it.
    if (!d->queues.ConfirmUnsavedQueueChanges())
        return false;
    if (GetOptions().FileOnNew && IsDirty() && !m_readOnly && !SaveJob())
        return false;
    FileClosingEvent closing;
    Fire(&closing);
    ClearAllSections();
    FileCloseEvent closed;
    Fire(&closed);
    return true;
}

bool CTheDocument::CompactJobFile()
{
    const QString path = m_jobPath;
    if (!m_jobOpen || path.isEmpty())
        return false;
    if (m_readOnly)
        throw compactRefusedReadOnly(path);
    if (!CloseJob())
        return false;

    BusyScope busy(IDS_COMPACTING);
    const QString file = storage::resolvedFilePath(path);
    storage::StoragePtr source;
    HRESULT hr = storage::openStorage(file, kModeCompactSource, &source);
    if (hr == STG_E_LOCKVIOLATION || hr == STG_E_SHAREVIOLATION)
        throw CMyException(E_CANNOT_OPEN_FILE, ui::loadString(IDS_CANNOT_OPEN_IN_USE));
    if (FAILED(hr))
        throw CMyException(E_CANNOT_OPEN_FILE, ui::loadString(IDS_CANNOT_OPEN) + systemErrorSuffix(hr));
    // The exclusive hold on the job file lasts until the compacted file has taken its place, so
    // nobody opens the old file in between and then saves into a file that is gone.
    const storage::FileIdentity original = storage::FileIdentity::of(file);
    // What a killed compact of this job left goes first: nothing of the job's is in it. The
    // ".cmp" file is an earlier version's compact's; one that another station holds stays.
    storage::removeUnheldFile(file + QStringLiteral(".cmp"));
    removeLeftoversOf(QFileInfo(file).absolutePath());
    // The compacted copy is made beside the job as Save As makes its copy, with the record that
    // tells a killed compact's file from the user's, so that the next open clears it.
    storage::FileBeside fresh;
    storage::StoragePtr target;
    hr = runStep(FileStep::Create, [&] {
        const HRESULT made = fresh.create(file);
        return SUCCEEDED(made) ? storage::createDocfile(fresh.path(), kModeCreate, &target) : made;
    });
    if (FAILED(hr)) {
        target.reset();
        fresh.remove();
        if (hr == STG_E_ACCESSDENIED) {
            throw CMyException(E_CANNOT_CREATE_FILE,
                               QStringLiteral("The job cannot be compacted: the folder it is in cannot be written to, and its "
                                              "file is left as it is.\n\nFile: ")
                                   + QDir::toNativeSeparators(path));
        }
        throw openFailureNamingFile(
            CMyException(E_CANNOT_CREATE_FILE, ui::loadString(IDS_CANNOT_CREATE) + systemErrorSuffix(hr)), path);
    }
    hr = runStep(FileStep::Copy, [&] { return source->copyTo(*target); });
    if (hr == STG_E_DOCFILECORRUPT) {
        // A compact would lose what cannot be read without a word: it is refused, naming the
        // damaged parts, found by a copy that passes over them (and is then thrown away).
        QStringList damaged;
        target.reset();
        if (SUCCEEDED(storage::createDocfile(fresh.path(), kModeCreate, &target))) {
            try {
                copyReadableElements(*source, *target, QString(), &damaged);
            } catch (const std::exception&) {
            }
        }
        target.reset();
        source.reset();
        fresh.remove();
        throw CMyException(hr, QStringLiteral("The job cannot be compacted: part of it cannot be read, as the file's "
                                              "structure is damaged where it lies (%1). The job file itself is unchanged and "
                                              "opens as before; Save As keeps all that can be read under another name.")
                                   .arg(damaged.isEmpty() ? QStringLiteral("a part the file no longer lists")
                                                          : QLatin1Char('"') + damaged.join(QStringLiteral("\", \"")) + QLatin1Char('"')));
    }
    if (SUCCEEDED(hr))
        hr = runStep(FileStep::Commit, [&] { return target->commit(storage::STGC_DEFAULT); });
    target.reset();
    if (SUCCEEDED(hr)) {
        storage::matchPermissions(fresh.path(), file);
        hr = runStep(FileStep::Rename, [&] { return storage::replaceFile(fresh.path(), file, original); });
    }
    source.reset();
    if (FAILED(hr)) {
        fresh.remove();
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    }
    fresh.release();
    return true;
}
