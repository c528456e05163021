// The tree of the job file: the load, save and clear orders of its sections, the document's own
// root streams ("@Header", "@Usage", "@Attributes"), and the helpers every section uses to open
// its storages and streams.
#include "document/Document.h"
#include "document/DocumentFileSteps.h"
#include "document/DocumentState.h"

#include "_common/include/PictureRatios.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/Md5.h"
#include "foundation/SectionParsing.h"
#include "orders/OrdersSections.h"
#include "platform/storage/Storage.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Version.h"

namespace {

constexpr char kSignature[6] = {'@', '@', 'q', 'r', 'x', '@'};
constexpr std::uint16_t kSchema = 0x0100;

const QString kHeader = QStringLiteral("@Header");
const QString kUsage = QStringLiteral("@Usage");
const QString kAttributes = QStringLiteral("@Attributes");

constexpr std::uint32_t kSectionsReadMode = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;
constexpr std::uint32_t kWriteMode = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READWRITE;

[[noreturn]] void throwInvalid(int stringId)
{
    throw CMyException(E_FILE_INVALID, ui::loadString(stringId));
}

// GUIDs are stored in the platform's byte order: the first three fields little-endian.
void writeGuid(vek::Archive& archive, const QUuid& id)
{
    archive.WriteDword(id.data1);
    archive.WriteWord(id.data2);
    archive.WriteWord(id.data3);
    archive.WriteBytes(id.data4, 8);
}

QUuid readGuid(vek::Archive& archive)
{
    std::uint32_t data1 = archive.ReadDword();
    std::uint16_t data2 = archive.ReadWord();
    std::uint16_t data3 = archive.ReadWord();
    std::uint8_t data4[8];
    archive.ReadBytes(data4, 8);
    return QUuid(data1, data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
}

void writeUsageRecord(vek::Archive& archive, const UsageRecord& record)
{
    archive.WriteWord(kSchema);
    WriteArchiveString(archive, record.applicationTitle);
    WriteArchiveString(archive, record.versionText);
    archive.WriteDword(record.opaque);
    WriteArchiveString(archive, record.userName);
    WriteArchiveString(archive, record.computerName);
    archive.WriteDouble(record.time);
    archive.WriteBytes(record.digest.data(), 16);
}

void readUsageRecord(vek::Archive& archive, UsageRecord& record)
{
    ReadSchema(archive, "DocumentFile", __LINE__);
    record.applicationTitle = archive.ReadString();
    record.versionText = archive.ReadString();
    record.opaque = archive.ReadDword();
    record.userName = archive.ReadString();
    record.computerName = archive.ReadString();
    record.time = archive.ReadDouble();
    archive.ReadBytes(record.digest.data(), 16);
    record.unset = false;
}

} // namespace

// ---- section helpers ----

namespace {

std::uint32_t storageMode(SectionOpenMode mode) { return mode == SectionOpenMode::Read ? kSectionsReadMode : kWriteMode; }

} // namespace

storage::StoragePtr OpenOrCreateStorage(const storage::StoragePtr& parent, const QString& name, SectionOpenMode mode)
{
    storage::StoragePtr result;
    HRESULT hr = parent->openStorage(name, storageMode(mode), &result);
    if (hr == STG_E_FILENOTFOUND && mode == SectionOpenMode::ReadWriteCreate)
        hr = parent->createStorage(name, kWriteMode | storage::STGM_CREATE, &result);
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    return result;
}

storage::StreamPtr OpenOrCreateStream(const storage::StoragePtr& parent, const QString& name, SectionOpenMode mode)
{
    storage::StreamPtr result;
    HRESULT hr = parent->openStream(name, storageMode(mode), &result);
    if (hr == STG_E_FILENOTFOUND && mode == SectionOpenMode::ReadWriteCreate)
        hr = parent->createStream(name, kWriteMode | storage::STGM_CREATE, &result);
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    return result;
}

SectionOpenMode CTheDocument::SectionWriteMode() const
{
    return m_readOnly ? SectionOpenMode::Read : SectionOpenMode::ReadWriteCreate;
}

HRESULT DeleteStorageElement(const storage::StoragePtr& parent, const QString& name)
{
    return parent->destroyElement(name);
}

void CTheDocument::RememberSection(const QString& key, Generations generations, const QByteArray& bytes)
{
    // A section made of lists is told apart by their generations alone; its bytes are not kept.
    const bool tracked = !generations.empty();
    m_sectionMemos[key] = SectionMemo{std::move(generations), tracked ? QByteArray() : bytes};
}

void CTheDocument::SaveSection(const storage::StoragePtr& parent, const QString& key, Generations generations,
                               const std::function<void(vek::Archive&)>& body,
                               const std::function<void(vek::Archive&)>& over)
{
    const auto memo = m_sectionMemos.find(key);
    const bool known = memo != m_sectionMemos.end();
    const bool tracked = !generations.empty();
    if (known && tracked && memo->second.generations == generations)
        return;
    // A section that could not be read stays as the file holds it: written now, it would make
    // the loss of its contents permanent. Only a collection the user has since filled replaces it.
    if (known && memo->second.damaged && (!tracked || memo->second.generations == generations)) {
        m_savingMemos[key] = memo->second;
        return;
    }

    // A long save keeps its busy message on screen between sections.
    ui::busyProgress();
    storage::StreamPtr existing;
    if (over && tracked && TryOpenStream(parent, key.section(QLatin1Char('/'), -1), &existing)) {
        existing.reset(); // opened for reading only
        storage::StreamPtr stream = OpenOrCreateStream(parent, key.section(QLatin1Char('/'), -1), SectionWriteMode());
        vek::ArchiveStream archive(stream);
        archive.Seek(0, vek::ArchiveBegin);
        over(archive);
        archive.Truncate();
        m_savingMemos[key] = SectionMemo{std::move(generations), QByteArray()};
        return;
    }
    vek::ArchiveMemory composed;
    composed.SetGrowthStep(1u << 18);
    body(composed);
    const QByteArrayView fresh(reinterpret_cast<const char*>(composed.Data()), qsizetype(composed.Size()));
    const QString name = key.section(QLatin1Char('/'), -1);
    storage::StreamPtr stream;
    // A changed list is written without comparing: it has changed, or it would not be here.
    bool same = false;
    if (!tracked && known) {
        same = memo->second.bytes == fresh;
    } else if (!tracked) {
        const bool exists = TryOpenStream(parent, name, &stream);
        same = exists && ReadWholeStream(stream) == fresh;
    }
    if (!same) {
        stream.reset(); // opened for reading only
        stream = OpenOrCreateStream(parent, name, SectionWriteMode());
        vek::ArchiveStream archive(stream);
        archive.Seek(0, vek::ArchiveBegin);
        archive.WriteBytes(fresh.data(), std::uint32_t(fresh.size()));
        archive.Truncate();
    }
    QByteArray kept;
    if (!tracked)
        kept = same && known ? memo->second.bytes : fresh.toByteArray();
    m_savingMemos[key] = SectionMemo{std::move(generations), kept};
}

void CTheDocument::KeepSavedSections()
{
    for (auto& [key, memo] : m_savingMemos)
        m_sectionMemos[key] = std::move(memo);
    m_savingMemos.clear();
}

// ---- sections that cannot be read ----

namespace {

enum SectionStrings : int {
    IDS_SECTIONS_UNREAD = 2310,
    IDS_SECTIONS_DAMAGED = 2311,
    IDS_SECTION_LINE = 2312,
    IDS_CAUSE_NEWER = 2313,
    IDS_CAUSE_ENDS_EARLY = 2314,
    IDS_CAUSE_NOT_ITS_FORM = 2315,
    IDS_CAUSE_UNREADABLE = 2316,
    IDS_CAUSE_FOREIGN = 2317,
    IDS_ELEMENTS_LEFT_OUT = 2318,
    IDS_JOB_ASPECT_RATIOS_LINE = 2319,
    IDS_SECTION_NAMES = 2320, // and on, in the order of sectionNames
};

// What each section holds, as the messages name it; a path not listed is named by its path alone.
struct SectionName {
    const char* path;
    const char* text;
};
constexpr SectionName sectionNames[] = {
    {"@Usage", "Usage records"},
    {"@Attributes", "Job attributes"},
    {"@Notes", "Notes"},
    {"@Images-Individual/@List", "Individual images"},
    {"@Images-Group/@List", "Group images"},
    {"@Images-Individual/@ICM", "Colour profile of the individual images"},
    {"@Images-Group/@ICM", "Colour profile of the group images"},
    {"@ICM", "Colour profile of the job"},
    {"@Details/@Attributes", "Field definitions"},
    {"@Details/@File", "The job's own values"},
    {"@Details/@Folders/@List", "Folders"},
    {"@Details/@Folders/@Links", "Folder tree"},
    {"@Details/@Folders/@Links#ImagesFolder", "Folders of the images"},
    {"@Details/@Folders/@Links#FolderImage", "Folder images"},
    {"@Details/@Folders/@Links#Subjects", "Subjects of the folders"},
    {"@Details/@Folders/@Links#SubjectsHome", "Home folders of the subjects"},
    {"@Details/@Folders/@Links#SubjectsRelationships", "Relations between subjects"},
    {"@Details/@Folders/@Links#Groups", "Folders of the groups"},
    {"@Details/@Folders/@Links#Composites", "Folders of the composites"},
    {"@Details/@Subjects/@List", "Subjects"},
    {"@Details/@Match/@Table", "Match table"},
    {"#Composite/@List", "Composites"},
    {"#Composite/@Tweaks", "Composite adjustments"},
    {"#Group/@List", "Groups"},
    {"@Orders/@Table", "Orders"},
    {"@Packages/@Table", "Packages"},
    {"@Payments/@Table", "Payments"},
    {"#Packs*/@List", "Print queues"},
    {"@Graphics/@List", "Graphics"},
    {"@Graphics/@Links", "Graphics of the images"},
    {"@Masks/@List", "Masks"},
    {"@Masks/@Links", "Masks of the images"},
    {"@Backgrounds/@List", "Backgrounds"},
    {"@Backgrounds/@Links", "Backgrounds of the images"},
};
constexpr int kQueueStreamName = IDS_SECTION_NAMES + int(std::size(sectionNames));

void registerSectionStrings()
{
    static const bool done = [] {
        ui::addStrings({
            {IDS_SECTIONS_UNREAD, "These sections of the job file cannot be read:\n%1\n"
                                  "They are left empty for this session and kept in the file unchanged."},
            {IDS_SECTIONS_DAMAGED, "This job file is damaged. These sections cannot be read:\n%1\n"
                                   "The job is opened read-only: what they hold is missing, and the file is kept as it is. "
                                   "Save it under another name to keep the changes of this session."},
            {IDS_ELEMENTS_LEFT_OUT, "These parts of the job file cannot be read and are left out of the new file:\n%1"},
            {IDS_SECTION_LINE, "%1 (\"%2\"): %3"},
            {IDS_JOB_ASPECT_RATIOS_LINE, "The aspect ratios stored in this job (in \"%1\") cannot be read: they %2"},
            {IDS_CAUSE_NEWER, "written by a newer version"},
            {IDS_CAUSE_ENDS_EARLY, "its data ends too soon"},
            {IDS_CAUSE_NOT_ITS_FORM, "its data is not in the form of this section"},
            {IDS_CAUSE_UNREADABLE, "the file's structure is damaged where it lies"},
            {IDS_CAUSE_FOREIGN, "it holds the data of another section"},
            {kQueueStreamName, "Print queue"},
        });
        for (std::size_t i = 0; i < std::size(sectionNames); ++i)
            ui::addStrings({{IDS_SECTION_NAMES + int(i), sectionNames[i].text}});
        return true;
    }();
    (void)done;
}

QString sectionText(const QString& path)
{
    for (std::size_t i = 0; i < std::size(sectionNames); ++i)
        if (path == QLatin1String(sectionNames[i].path))
            return ui::loadString(IDS_SECTION_NAMES + int(i));
    if (path.startsWith(QLatin1String("#Packs*/-")))
        return ui::loadString(kQueueStreamName);
    return path;
}

CTheDocument::SectionFault::Cause causeOf(const std::exception& error)
{
    using Fault = CTheDocument::SectionFault;
    if (dynamic_cast<const NewerSectionError*>(&error) || dynamic_cast<const AspectRatiosNewerError*>(&error))
        return Fault::Newer;
    if (dynamic_cast<const ForeignSectionError*>(&error))
        return Fault::Foreign;
    if (const auto* archive = dynamic_cast<const vek::ArchiveException*>(&error))
        return archive->code() == vek::ArchiveEndOfFile ? Fault::EndsEarly : Fault::NotItsForm;
    // A failure of the storage itself (not a reader's complaint about the data) leaves the
    // section unreadable; the readers' own exceptions say the data is not what it should be.
    if (const auto* mine = dynamic_cast<const CMyException*>(&error))
        return (std::uint32_t(mine->Error()) & 0xFFFF0000u) == 0x80030000u ? Fault::Unreadable : Fault::NotItsForm;
    if (dynamic_cast<const std::runtime_error*>(&error))
        return Fault::Unreadable;
    return Fault::NotItsForm;
}

// The failure of the aspect ratios that the job's attributes end with: the box names them and
// says what is wrong in words, where the reader's text would name only its code and its source
// line. The reader's text stays the fault's detail.
class JobAspectRatiosError : public std::exception {
public:
    explicit JobAspectRatiosError(const std::exception& error)
        : m_detail(error.what()), m_cause(causeOf(error)), m_fault(AspectRatiosFaultText(error))
    {
    }
    const char* what() const noexcept override { return m_detail.c_str(); }
    CTheDocument::SectionFault::Cause cause() const { return m_cause; }
    const QString& fault() const { return m_fault; }

private:
    std::string m_detail;
    CTheDocument::SectionFault::Cause m_cause;
    QString m_fault;
};

} // namespace

std::uint16_t ReadSectionWord(vek::Archive& archive, const char* unit, int line, int knownMajor)
{
    const std::uint16_t word = archive.ReadWord();
    const int major = word >> 8;
    if (IsNewerSectionWord(word, knownMajor))
        throw NewerSectionError(vek::ArchiveBadSchema, unit, line);
    if (major < 1 || major > knownMajor)
        throw vek::ArchiveException(vek::ArchiveBadSchema, unit, line);
    return word;
}

void CTheDocument::ReadSection(const QString& path, const std::function<void()>& read,
                               const std::function<void()>& clear, const std::function<Generations()>& generations)
{
    if (sectionTurnHook())
        sectionTurnHook()(path);
    auto settledClear = [&] {
        // A parse of the section that a worker may still run goes before what it fills is emptied.
        if (m_parsing)
            m_parsing->Settle(path);
        clear();
    };
    ReadSectionTolerantly(read, settledClear, [&](const std::exception& error) {
        SectionFault fault{path, causeOf(error), QString::fromUtf8(error.what()), true, QString()};
        if (const auto* ratios = dynamic_cast<const JobAspectRatiosError*>(&error)) {
            registerSectionStrings();
            fault.cause = ratios->cause();
            fault.partText = ui::loadString(IDS_JOB_ASPECT_RATIOS_LINE).arg(path, ratios->fault());
        }
        NoteSectionFault(std::move(fault), generations ? generations() : Generations());
    });
}

void CTheDocument::PrefetchSection(SectionParsing& parsing, const QString& path,
                                   std::function<void(vek::ArchiveMemory&, const QByteArray&)> parse,
                                   bool onOpeningThread)
{
    // A storage or stream that cannot be opened here fails again, and is named, at its turn.
    parsing.Prefetch(
        path,
        [&]() -> storage::StreamPtr {
            const QStringList names = path.split(QLatin1Char('/'));
            storage::StoragePtr parent = m_root;
            for (qsizetype i = 0; i + 1 < names.size(); ++i) {
                storage::StoragePtr child;
                if (!TryOpenStorage(parent, names[i], &child))
                    return {};
                parent = std::move(child);
            }
            storage::StreamPtr stream;
            TryOpenStream(parent, names.back(), &stream);
            return stream;
        },
        std::move(parse), onOpeningThread ? SectionParsing::Thread::Opening : SectionParsing::Thread::Any);
}

void CTheDocument::NoteSectionFault(SectionFault fault, Generations generations)
{
    // A section that does not make the job read-only is never written (the pack program's) or
    // kept by its reader (a newer form): it needs no memo to be kept.
    if (fault.makesReadOnly || !generations.empty())
        m_sectionMemos[fault.section] = SectionMemo{std::move(generations), QByteArray(), true};
    m_sectionFaults.push_back(std::move(fault));
}

void CTheDocument::ReportSectionFaults()
{
    if (m_sectionFaults.empty())
        return;
    registerSectionStrings();
    static constexpr int causes[] = {IDS_CAUSE_NEWER, IDS_CAUSE_ENDS_EARLY, IDS_CAUSE_NOT_ITS_FORM,
                                     IDS_CAUSE_UNREADABLE, IDS_CAUSE_FOREIGN};
    QStringList lines;
    bool readOnly = false;
    for (const SectionFault& fault : m_sectionFaults) {
        if (!fault.partText.isEmpty())
            lines.append(fault.partText);
        else
            lines.append(ui::loadString(IDS_SECTION_LINE)
                             .arg(sectionText(fault.section), fault.section, ui::loadString(causes[fault.cause])));
        readOnly = readOnly || fault.makesReadOnly;
    }
    // A job missing one of its own lists must not be saved over the file that still holds it.
    if (readOnly)
        m_readOnly = true;
    const int text = readOnly ? IDS_SECTIONS_DAMAGED : IDS_SECTIONS_UNREAD;
    ui::messageBox(ui::loadString(text).arg(lines.join(QLatin1Char('\n'))), ui::Buttons::Ok, ui::Icon::Warning);
}

bool CTheDocument::IsReadOnlyByFaults() const
{
    return std::any_of(m_sectionFaults.begin(), m_sectionFaults.end(),
                       [](const SectionFault& fault) { return fault.makesReadOnly; });
}

bool CTheDocument::IsSectionFaulted(const QString& path) const
{
    return std::any_of(m_sectionFaults.begin(), m_sectionFaults.end(),
                       [&](const SectionFault& fault) { return fault.section == path; });
}

void CTheDocument::ForgetSkippedSections(const QStringList& skipped)
{
    if (skipped.isEmpty())
        return;
    auto below = [](const QString& path, const QString& gone) {
        return path == gone || path.startsWith(gone + QLatin1Char('/'));
    };
    QStringList unknown;
    for (const QString& gone : skipped) {
        const bool noted = std::any_of(m_sectionFaults.begin(), m_sectionFaults.end(),
                                       [&](const SectionFault& fault) { return below(fault.section, gone); });
        if (!noted)
            unknown.append(gone);
    }
    std::erase_if(m_sectionFaults, [&](const SectionFault& fault) {
        return std::any_of(skipped.begin(), skipped.end(), [&](const QString& gone) { return below(fault.section, gone); });
    });
    std::erase_if(m_sectionMemos, [&](const auto& entry) {
        return std::any_of(skipped.begin(), skipped.end(), [&](const QString& gone) { return below(entry.first, gone); });
    });
    if (unknown.isEmpty())
        return;
    registerSectionStrings();
    ui::messageBox(ui::loadString(IDS_ELEMENTS_LEFT_OUT).arg(unknown.join(QLatin1Char('\n'))), ui::Buttons::Ok,
                   ui::Icon::Warning);
}

// ---- load, save, clear ----

void CTheDocument::LoadAllSections()
{
    m_sectionMemos.clear();
    m_savingMemos.clear();
    m_sectionFaults.clear();
    ReadHeader();
    if (sectionReadFault())
        sectionReadFault()();
    // The big sections are read here, ahead of their turn, and parsed on worker threads while
    // the opening thread reads the others; each is taken at its turn below.
    PackQueuesAhead queuesAhead; // filled by the workers: it outlives them
    std::optional<SectionParsing> parsing(std::in_place);
    m_parsing = &*parsing;
    auto endParsing = qScopeGuard([&] {
        m_finishImageLinksCheck = nullptr;
        m_parsing = nullptr;
        parsing.reset();
    });
    // The longest parses first, so that the workers begin with them; the opening thread's own
    // last (see PrefetchSubjects).
    PrefetchDetails(*parsing);
    PrefetchImages(*parsing);
    PrefetchPackQueues(m_root, d->queues, *parsing, queuesAhead);
    PrefetchFolders(*parsing);
    PrefetchGroupsAndComposites(*parsing);
    PrefetchSubjects(*parsing);
    parsing->ParseOwn();
    ReadUsage();
    ReadAttributes();
    ReadImages();
    ReadColorProfileSections();
    LoadDetails();
    ReadNotes();
    ReadGraphics();
    ReadMasks();
    ReadBackgrounds();
    CheckPictureListsInPlace();
    // Orders, packages, payments and queues belong to the pack program: read, never written.
    // One of them that cannot be read is left empty for the session and stays in the file.
    QueueKeyCheck check;
    check.subjectExists = [this](const QString& id) { return d->items.Contains(id); };
    check.imageExists = [this](const QString& key) { return ImageExists(key); };
    for (PackSectionFault& fault :
         LoadPackProgramSections(m_root, d->orders, d->packages, d->payments, d->queues, check, m_parsing,
                                 &queuesAhead)) {
        static constexpr SectionFault::Cause causes[] = {SectionFault::Newer, SectionFault::NotItsForm,
                                                         SectionFault::Unreadable};
        // Never written, they cost a save nothing; but one the file's structure has lost would
        // fail every copy of the file, as any other damaged section.
        NoteSectionFault(
            {fault.section, causes[fault.kind], fault.detail, fault.kind == PackSectionFault::Unreadable, QString()},
            {});
    }
    // An older groups list makes folders of its own: the image links are judged first.
    if (m_finishImageLinksCheck)
        std::exchange(m_finishImageLinksCheck, nullptr)();
    ReadGroupSections();
    ReadCompositeSections();
    // Every section is taken: the workers end before the faults are shown.
    m_parsing = nullptr;
    parsing.reset();
    // Each section passes its own checks, so the sections of two versions of a file written over
    // while they were read (a copy or a sync tool onto it) would pass together, and a read-write
    // job of both could be saved: neither its faults nor such a job are shown.
    if (!storage::readsWereOneVersion(*m_root))
        throw JobFileChangedWhileRead();
    // Profiles are read from this file on first use.
    ReleaseColorProfileFiles();
    ReportSectionFaults();
    ResetUsedGraphics();
}

void CTheDocument::SaveAllSections()
{
    // What the file holds of the subjects is vouched for again only by this save's commit.
    bool committed = false;
    auto vouch = qScopeGuard([&] {
        if (!committed)
            d->itemsStoredIn.reset();
    });
    d->itemsWritten = false;
    m_savingMemos.clear();
    WriteHeader();
    WriteUsage();
    WriteAttributes();
    PurgeUnusedGraphics();
    WriteImages(kIndividualImages);
    WriteImages(kGroupImages);
    SaveDetails();
    WriteNotes();
    WriteGraphics();
    WriteMasks();
    WriteBackgrounds();
    WriteGroupSections();
    WriteCompositeSections();
    WriteColorProfiles();
    HRESULT hr = m_root->commit(storage::STGC_DEFAULT);
    if (FAILED(hr)) {
        m_savingMemos.clear();
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    }
    committed = true;
    if (d->itemsWritten) {
        if (d->items.KeepWritten(d->items.GetGeneration()))
            d->itemsStoredIn = m_root;
        else
            d->itemsStoredIn.reset();
    }
    KeepSavedSections();
    m_notesChanged = false;
}

void CTheDocument::ClearAllSections()
{
    ClearImages();
    ClearDetails();
    ClearNotes();
    ClearGraphics();
    ClearMasks();
    ClearBackgrounds();
    d->orders.RemoveAll();
    d->packages.RemoveAll();
    d->payments.RemoveAll();
    d->queues.Clear();
    ClearGroupSections();
    ClearCompositeSections();
    ReleaseColorProfileFiles();
    m_root.reset();
    m_sectionMemos.clear();
    m_savingMemos.clear();
    m_sectionFaults.clear();
    m_primaryIsFirst = false;
    m_headerVersion = kSchema;
    m_headerExtra = 0;
    m_jobOpen = false;
    m_readOnly = false;
    m_jobPath.clear();
    if (!m_workingFilePath.isEmpty()) {
        QFile::remove(m_workingFilePath);
        m_workingFilePath.clear();
    }
    m_selectedQueue.clear();
    // A later job never inherits this one's attributes, draft size or aspect ratios.
    ResetJobDefaults();
    m_primaryIsFirst = false;
    SetDirty(false);
}

// ---- "@Header" ----

void CTheDocument::ReadHeader()
{
    storage::StreamPtr stream;
    bool found = false;
    try {
        found = TryOpenStream(m_root, kHeader, &stream);
    } catch (const CMyException&) {
        found = false; // a header the file's structure has lost: no job can be read from it
    }
    if (!found)
        throwInvalid(572);
    SectionReader section(stream);
    vek::Archive& archive = section.archive;
    char signature[6];
    if (archive.Read(signature, 6) != 6 || std::memcmp(signature, kSignature, 6) != 0)
        throwInvalid(572);
    const std::uint16_t version = archive.ReadWord();
    const int major = version >> 8;
    if (major != 1 && major != 2)
        throwInvalid(573);
    m_headerVersion = version;
    m_headerExtra = major == 2 ? archive.ReadDword() : 0;
    m_jobId = readGuid(archive);
    m_headerOpaque = archive.ReadWord();
    m_headerText = archive.ReadString();
    m_openCounter = archive.ReadDword();
    m_creation.Clear();
    m_lastSave.Clear();
    RememberSection(kHeader, {}, section.bytes);
}

void CTheDocument::WriteHeader()
{
    SaveSection(m_root, kHeader, {}, [&](vek::Archive& archive) {
        archive.WriteBytes(kSignature, 6);
        // The version goes back as read: its 0x02xx form tells how the job's bitmap streams
        // (never rewritten) are laid out, and dropping it would make them unreadable.
        archive.WriteWord(m_headerVersion);
        if ((m_headerVersion >> 8) == 2)
            archive.WriteDword(m_headerExtra);
        writeGuid(archive, m_jobId);
        archive.WriteWord(m_headerOpaque);
        WriteArchiveString(archive, m_headerText);
        archive.WriteDword(m_openCounter);
    });
}

// ---- "@Usage" ----

void CTheDocument::ReadUsage()
{
    ReadSection(
        kUsage,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStream(m_root, kUsage, &stream))
                return;
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            ReadSectionWord(archive, "DocumentFile", __LINE__);
            readUsageRecord(archive, m_creation);
            readUsageRecord(archive, m_lastSave);
            RememberSection(kUsage, {}, section.bytes);
        },
        [&] {
            m_creation.Clear();
            m_lastSave.Clear();
        });
}

const std::array<std::uint8_t, 16>& CTheDocument::ProgramDigest()
{
    // The running program does not change: it is read once per process, on the first save.
    static const std::array<std::uint8_t, 16> digest = [] {
        Md5Context context;
        Md5Init(context);
        QFile program(QCoreApplication::applicationFilePath());
        if (program.open(QIODevice::ReadOnly)) {
            char piece[4096];
            qint64 n;
            while ((n = program.read(piece, sizeof piece)) > 0)
                Md5Update(context, piece, std::size_t(n));
        }
        const Md5Digest md5 = Md5Final(context);
        std::array<std::uint8_t, 16> result{};
        std::copy(md5.begin(), md5.end(), result.begin());
        return result;
    }();
    return digest;
}

void CTheDocument::FillLastSaveRecord()
{
    m_lastSave.applicationTitle = ui::loadString(101);
    m_lastSave.versionText = QStringLiteral(BRACKMOOR_VERSION_TEXT);
    m_lastSave.opaque = 0;
    m_lastSave.computerName = QSysInfo::machineHostName();
    m_lastSave.userName = QString::fromLocal8Bit(qgetenv("USER"));
    m_lastSave.time = com::oleDateFromDateTime(QDateTime::currentDateTime());
    m_lastSave.digest = ProgramDigest();
    m_lastSave.unset = false;
}

void CTheDocument::WriteUsage()
{
    FillLastSaveRecord();
    if (m_creation.unset)
        m_creation = m_lastSave;
    SaveSection(m_root, kUsage, {}, [&](vek::Archive& archive) {
        archive.WriteWord(kSchema);
        writeUsageRecord(archive, m_creation);
        writeUsageRecord(archive, m_lastSave);
    });
}

// ---- "@Attributes" ----

void CTheDocument::ReadAttributes()
{
    ReadSection(kAttributes, [&] { ReadAttributesStream(); }, [&] { ResetJobDefaults(); });
}

void CTheDocument::ReadAttributesStream()
{
    storage::StreamPtr stream;
    if (!TryOpenStream(m_root, kAttributes, &stream))
        return;
    SectionReader section(stream);
    vek::Archive& archive = section.archive;
    const std::uint16_t schema = archive.ReadWord();
    const int format = schema >> 8;
    if (IsNewerSectionWord(schema, 3))
        throw NewerSectionError(vek::ArchiveBadSchema, __FILE__, __LINE__);
    if (format < 1 || format > 3)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    m_attributeTexts = {};
    if (format >= 2) {
        m_attributeTexts[0] = archive.ReadString();
        m_attributeTexts[1] = archive.ReadString();
    }
    if (format == 3) {
        m_attributeTexts[2] = archive.ReadString();
        m_attributeTexts[3] = archive.ReadString();
        archive.ReadString(); // written empty, never kept
    }
    m_primaryIsFirst = (schema & 1) != 0;
    m_imageImport = archive.ReadByte() != 0;
    m_attributesValue = archive.ReadDword();
    m_draftSize = archive.ReadLong();
    d->aspectRatios.Clear(); // the reader appends to the set it is given
    try {
        ReadAspectRatios(archive, d->aspectRatios);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw JobAspectRatiosError(error);
    }
    RememberSection(kAttributes, {}, section.bytes);
}

void CTheDocument::WriteAttributes()
{
    int format = 1;
    if (!m_attributeTexts[2].isEmpty() || !m_attributeTexts[3].isEmpty())
        format = 3;
    else if (!m_attributeTexts[0].isEmpty() || !m_attributeTexts[1].isEmpty())
        format = 2;
    SaveSection(m_root, kAttributes, {}, [&](vek::Archive& archive) {
        archive.WriteWord(std::uint16_t((format << 8) | (m_primaryIsFirst ? 1 : 0)));
        if (format >= 2) {
            WriteArchiveString(archive, m_attributeTexts[0]);
            WriteArchiveString(archive, m_attributeTexts[1]);
        }
        if (format == 3) {
            WriteArchiveString(archive, m_attributeTexts[2]);
            WriteArchiveString(archive, m_attributeTexts[3]);
            WriteArchiveString(archive, QString());
        }
        archive.WriteByte(m_imageImport ? 1 : 0);
        archive.WriteDword(m_attributesValue);
        archive.WriteLong(m_draftSize);
        WriteAspectRatios(archive, d->aspectRatios);
    });
}
