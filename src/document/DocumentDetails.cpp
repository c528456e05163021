// The job's organisation of its subjects: field definitions and tags, the job's own values,
// the folders with their link tables, the subjects and the match table, all in "@Details".
#include "document/Document.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"

namespace {

const QString kDetails = QStringLiteral("@Details");
const QString kAttributes = QStringLiteral("@Attributes");
const QString kFile = QStringLiteral("@File");
const QString kFolders = QStringLiteral("@Folders");
const QString kList = QStringLiteral("@List");
const QString kSubjects = QStringLiteral("@Subjects");
const QString kMatch = QStringLiteral("@Match");
const QString kTable = QStringLiteral("@Table");

// The section streams' paths, which name them in the document's memos.
const QString kAttributesPath = QStringLiteral("@Details/@Attributes");
const QString kFilePath = QStringLiteral("@Details/@File");
const QString kFoldersPath = QStringLiteral("@Details/@Folders/");
const QString kFoldersListPath = QStringLiteral("@Details/@Folders/@List");
const QString kSubjectsListPath = QStringLiteral("@Details/@Subjects/@List");
const QString kMatchTablePath = QStringLiteral("@Details/@Match/@Table");

constexpr std::uint16_t kSectionWord = 0x0100;

void readSectionWord(vek::Archive& archive)
{
    ReadSchema(archive, "DocumentDetails", __LINE__);
}

} // namespace

// A link table of "@Folders" with its stream name.
struct CTheDocument::LinkTable {
    const char* stream;
    std::function<void(vek::Archive&)> read;
    std::function<void(vek::Archive&)> write;
    std::function<bool()> isEmpty;
    std::function<std::uint64_t()> generation;
};

namespace {

template <class Table>
CTheDocument::LinkTable linkTable(const char* stream, Table& table)
{
    return CTheDocument::LinkTable{stream, [&table](vek::Archive& a) { table.Read(a); },
                                   [&table](vek::Archive& a) { table.Write(a); }, [&table] { return table.IsEmpty(); },
                                   [&table] { return table.GetGeneration(); }};
}

} // namespace

// The eight link tables of "@Folders", in the order they are read and written.
std::vector<CTheDocument::LinkTable> CTheDocument::linkTables()
{
    return {linkTable("@Links", m_folderTree),
            linkTable("@Links#ImagesFolder", m_imagesFolder),
            linkTable("@Links#FolderImage", m_folderImage),
            linkTable("@Links#Subjects", m_folderSubjects),
            linkTable("@Links#SubjectsHome", m_subjectsHome),
            linkTable("@Links#SubjectsRelationships", m_relationships),
            linkTable("@Links#Groups", m_groupsFolder),
            linkTable("@Links#Composites", m_compositesLinks)};
}

void CTheDocument::SetDetailsDefinitions(const DetailsDefinitions& definitions)
{
    m_definitions = definitions;
    m_definitions.AssignMissingIds();
}

void CTheDocument::RebuildMatchTable()
{
    // One row per image of the current images list; a job whose images are not loaded has none.
    m_match.Clear();
}

void CTheDocument::LoadDetails()
{
    storage::StoragePtr details;
    if (!TryOpenStorage(m_root, kDetails, &details))
        return;

    {
        storage::StreamPtr stream = OpenOrCreateStream(details, kAttributes, false, true);
        SectionReader section(stream);
        vek::Archive& archive = section.archive;
        m_definitions.Read(archive);
        SetDetailsDefinitions(m_definitions);
        RememberSection(kAttributesPath, {}, section.bytes);
    }

    // "@File" and the link tables are read whenever they exist, so that a save never wipes
    // what a load passed over.
    storage::StreamPtr stream;
    if (TryOpenStream(details, kFile, &stream)) {
        SectionReader section(stream);
        vek::Archive& archive = section.archive;
        readSectionWord(archive);
        m_fileValues.Read(archive);
        m_fileDetails.Read(archive);
        RememberSection(kFilePath, {}, section.bytes);
    }
    storage::StoragePtr folders;
    if (TryOpenStorage(details, kFolders, &folders)) {
        if (TryOpenStream(folders, kList, &stream)) {
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            readSectionWord(archive);
            m_folders.Read(archive);
            RememberSection(kFoldersListPath, {m_folders.GetGeneration()}, section.bytes);
        }
        for (const LinkTable& table : linkTables()) {
            if (!TryOpenStream(folders, QString::fromLatin1(table.stream), &stream))
                continue;
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            readSectionWord(archive);
            table.read(archive);
            RememberSection(kFoldersPath + QLatin1String(table.stream), {table.generation()}, section.bytes);
        }
        // Image links of folders that no longer exist go. (Links of images that are gone are
        // tidied by the images list, which knows its images.)
        for (const QString& parent : m_imagesFolder.GetParents())
            if (!m_folders.Contains(parent))
                m_imagesFolder.UnlinkParent(parent);
    }

    storage::StoragePtr subjects;
    if (TryOpenStorage(details, kSubjects, &subjects) && TryOpenStream(subjects, kList, &stream)) {
        SectionReader section(stream);
        vek::Archive& archive = section.archive;
        readSectionWord(archive);
        m_items.Read(archive, section.bytes);
        RememberSection(kSubjectsListPath, {m_items.GetGeneration()}, section.bytes);
    }
    ClearItemCaches();

    storage::StoragePtr match;
    if (TryOpenStorage(details, kMatch, &match) && TryOpenStream(match, kTable, &stream)) {
        SectionReader section(stream);
        vek::Archive& archive = section.archive;
        readSectionWord(archive);
        m_match.Read(archive);
        RememberSection(kMatchTablePath, {m_match.GetGeneration()}, section.bytes);
    } else {
        RebuildMatchTable();
    }
}

void CTheDocument::SaveDetails()
{
    storage::StoragePtr details = OpenOrCreateStorage(m_root, kDetails, true, m_readOnly);
    SaveSection(details, kAttributesPath, {}, [&](vek::Archive& a) { m_definitions.Write(a); });
    SaveSection(details, kFilePath, {}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        m_fileValues.Write(a);
        m_fileDetails.Write(a);
    });

    storage::StoragePtr folders = OpenOrCreateStorage(details, kFolders, true, m_readOnly);
    SaveSection(folders, kFoldersListPath, {m_folders.GetGeneration()}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        m_folders.Write(a);
    });
    for (const LinkTable& table : linkTables()) {
        const QString name = QString::fromLatin1(table.stream);
        const QString key = kFoldersPath + name;
        // An empty table the file never had is not added to it.
        if (table.isEmpty() && !m_sectionMemos.count(key)) {
            storage::StreamPtr existing;
            if (!TryOpenStream(folders, name, &existing))
                continue;
        }
        SaveSection(folders, key, {table.generation()}, [&](vek::Archive& a) {
            a.WriteWord(kSectionWord);
            table.write(a);
        });
    }

    storage::StoragePtr subjects = OpenOrCreateStorage(details, kSubjects, true, m_readOnly);
    SaveSection(subjects, kSubjectsListPath, {m_items.GetGeneration()}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        m_items.Write(a);
    });
    storage::StoragePtr match = OpenOrCreateStorage(details, kMatch, true, m_readOnly);
    SaveSection(match, kMatchTablePath, {m_match.GetGeneration()}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        m_match.Write(a);
    });
}

void CTheDocument::ClearDetails()
{
    m_definitions = DetailsDefinitions();
    m_fileValues.Clear();
    m_fileDetails = Details();
    m_folders.Clear();
    m_items.Clear();
    m_folderTree.Clear();
    m_imagesFolder.Clear();
    m_folderImage.Clear();
    m_folderSubjects.Clear();
    m_subjectsHome.Clear();
    m_relationships.Clear();
    m_groupsFolder.Clear();
    m_compositesLinks.Clear();
    ClearItemCaches();
    m_match.Clear();
}
