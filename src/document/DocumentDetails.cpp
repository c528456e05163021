// The job's organisation of its subjects: field definitions and tags, the job's own values,
// the folders with their link tables, the subjects and the match table, all in "@Details".
#include "document/Document.h"
#include "document/DocumentState.h"
#include "details/ImagesList.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/SectionParsing.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kDetails = QStringLiteral("@Details");
const QString kDetailsAttributes = QStringLiteral("@Attributes");
const QString kFile = QStringLiteral("@File");
const QString kFolders = QStringLiteral("@Folders");
const QString kDetailsList = QStringLiteral("@List");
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
    ReadSectionWord(archive, "DocumentDetails", __LINE__);
}

// An images list begins with its version and two zero words, which the subjects and folders
// readers take for a version and an empty count: such a stream reads as an empty list with its
// records left over. A list that stopped short of its stream's end is foreign when the whole
// stream reads as an images list (of either form).
void throwIfImagesList(vek::Archive& read, const QByteArray& bytes)
{
    if (read.Remaining() <= 0)
        return;
    for (bool group : {false, true}) {
        QByteArray copy = bytes;
        vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
        try {
            readSectionWord(archive);
            ImagesList list;
            list.Read(archive, group);
        } catch (const std::exception&) {
            continue;
        }
        if (archive.Remaining() == 0)
            throw ForeignSectionError(vek::ArchiveGeneric, __FILE__, __LINE__);
    }
}

// The parses of the sections an open reads ahead: the same whether a worker or the reader runs
// them. Each fills its own collection and nothing else.
SectionParsing::Parse subjectsParse(CItemsList& items)
{
    return [&items](vek::ArchiveMemory& archive, const QByteArray& bytes) {
        readSectionWord(archive);
        items.Read(archive, bytes);
        throwIfImagesList(archive, bytes);
    };
}

SectionParsing::Parse foldersParse(CFoldersList& folders)
{
    return [&folders](vek::ArchiveMemory& archive, const QByteArray& bytes) {
        readSectionWord(archive);
        folders.Read(archive, bytes);
        throwIfImagesList(archive, bytes);
    };
}

SectionParsing::Parse matchParse(CMatchTable& match)
{
    return [&match](vek::ArchiveMemory& archive, const QByteArray&) {
        readSectionWord(archive);
        match.Read(archive);
    };
}

} // namespace

// A link table of "@Folders" with its stream name.
struct CTheDocument::LinkTable {
    const char* stream;
    std::function<void(vek::Archive&)> read;
    std::function<void(vek::Archive&)> write;
    std::function<bool()> isEmpty;
    std::function<std::uint64_t()> generation;
    std::function<void()> clear;
};

namespace {

template <class Table>
CTheDocument::LinkTable linkTable(const char* stream, Table& table)
{
    return CTheDocument::LinkTable{stream, [&table](vek::Archive& a) { table.Read(a); },
                                   [&table](vek::Archive& a) { table.Write(a); }, [&table] { return table.IsEmpty(); },
                                   [&table] { return table.GetGeneration(); }, [&table] { table.Clear(); }};
}

} // namespace

namespace {

SectionParsing::Parse linkTableParse(const CTheDocument::LinkTable& table)
{
    return [read = table.read](vek::ArchiveMemory& archive, const QByteArray&) {
        readSectionWord(archive);
        read(archive);
    };
}

} // namespace

// The eight link tables of "@Folders", in the order they are read and written.
std::vector<CTheDocument::LinkTable> CTheDocument::linkTables()
{
    return {linkTable("@Links", d->folderTree),
            linkTable("@Links#ImagesFolder", d->imagesFolder),
            linkTable("@Links#FolderImage", d->folderImage),
            linkTable("@Links#Subjects", d->folderSubjects),
            linkTable("@Links#SubjectsHome", d->subjectsHome),
            linkTable("@Links#SubjectsRelationships", d->relationships),
            linkTable("@Links#Groups", d->groupsFolder),
            linkTable("@Links#Composites", d->compositesLinks)};
}

void CTheDocument::SetDetailsDefinitions(const DetailsDefinitions& definitions)
{
    d->definitions = definitions;
    d->definitions.AssignMissingIds();
}

void CTheDocument::PrefetchDetails(SectionParsing& parsing)
{
    // The match table goes to a worker, so that the two longest parses run side by side: kept
    // on the opening thread after the subjects, a studio job's first open took half as long again.
    PrefetchSection(parsing, kMatchTablePath, matchParse(d->match));
}

void CTheDocument::PrefetchSubjects(SectionParsing& parsing)
{
    // The subjects, the longest parse, are the opening thread's own (see SectionParsing::ParseOwn):
    // in a later open its pages are warm, where a worker's are faulted in afresh. Their parse
    // begins once everything is read, so they are read last: the workers meanwhile have the
    // sections read before them.
    PrefetchSection(parsing, kSubjectsListPath, subjectsParse(d->items), true);
}

void CTheDocument::PrefetchFolders(SectionParsing& parsing)
{
    for (const LinkTable& table : linkTables())
        PrefetchSection(parsing, kFoldersPath + QLatin1String(table.stream), linkTableParse(table));
    PrefetchSection(parsing, kFoldersListPath, foldersParse(d->folders));
}

void CTheDocument::RebuildMatchTable()
{
    // One row per image of the individual list (the current one while one is selected). Not
    // over a list that could not be read: the table would lose every image of it.
    if (IsImagesListUnread(0))
        return;
    d->match.Clear();
    FindImage(0).ForEach([&](const ImageRecord& image) {
        MatchRow row;
        row.id = CObjectID(NewGuidString());
        row.number = image.number;
        d->match.AddRow(row);
    });
    SetDirty();
}

void CTheDocument::LoadDetails()
{
    storage::StoragePtr details;
    if (!TryOpenStorage(m_root, kDetails, &details))
        return;

    // Each stream is read on its own: one that cannot be read leaves its collection empty and
    // is named, while the others are read as usual.
    ReadSection(
        kAttributesPath,
        [&] {
            storage::StreamPtr stream = OpenOrCreateStream(details, kDetailsAttributes, SectionOpenMode::Read);
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            // The definitions read their own section word; a newer one is told apart here.
            if (section.bytes.size() >= 2
                && IsNewerSectionWord(std::uint16_t(std::uint8_t(section.bytes[1]) << 8), 0x02))
                throw NewerSectionError(vek::ArchiveBadSchema, __FILE__, __LINE__);
            d->definitions.Read(archive);
            SetDetailsDefinitions(d->definitions);
            RememberSection(kAttributesPath, {}, section.bytes);
        },
        [&] { d->definitions = DetailsDefinitions(); });

    // "@File" and the link tables are read whenever they exist, so that a save never wipes
    // what a load passed over.
    ReadSection(
        kFilePath,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStream(details, kFile, &stream))
                return;
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            readSectionWord(archive);
            d->fileValues.Read(archive);
            d->fileDetails.Read(archive);
            RememberSection(kFilePath, {}, section.bytes);
        },
        [&] {
            d->fileValues.Clear();
            d->fileDetails = Details();
        });

    storage::StoragePtr folders;
    bool foldersRead = true;
    ReadSection(
        kFoldersListPath,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStorage(details, kFolders, &folders) || !TryOpenStream(folders, kDetailsList, &stream))
                return;
            // The memo of a list keeps no bytes: its generation tells it.
            ReadParsedSection(m_parsing, kFoldersListPath, stream, foldersParse(d->folders));
            RememberSection(kFoldersListPath, {d->folders.GetGeneration()}, {});
        },
        [&] {
            d->folders.Clear();
            foldersRead = false;
        },
        [&] { return Generations{d->folders.GetGeneration()}; });
    if (folders) {
        for (const LinkTable& table : linkTables()) {
            const QString key = kFoldersPath + QLatin1String(table.stream);
            ReadSection(
                key,
                [&] {
                    storage::StreamPtr stream;
                    if (!TryOpenStream(folders, QString::fromLatin1(table.stream), &stream))
                        return;
                    ReadParsedSection(m_parsing, key, stream, linkTableParse(table));
                    RememberSection(key, {table.generation()}, {});
                },
                table.clear, [&] { return Generations{table.generation()}; });
        }
    }

    ReadSection(
        kSubjectsListPath,
        [&] {
            storage::StoragePtr subjects;
            storage::StreamPtr stream;
            if (!TryOpenStorage(details, kSubjects, &subjects) || !TryOpenStream(subjects, kDetailsList, &stream))
                return;
            ReadParsedSection(m_parsing, kSubjectsListPath, stream, subjectsParse(d->items));
            d->itemsStoredIn = m_root;
            RememberSection(kSubjectsListPath, {d->items.GetGeneration()}, {});
        },
        [&] { d->items.Clear(); }, [&] { return Generations{d->items.GetGeneration()}; });
    if (!CheckFoldersAndSubjects())
        foldersRead = false;
    ClearItemCaches();
    // Image links of folders or images that no longer exist go. Not when the folders or an
    // images list could not be read: then links of what is still in the file would go.
    if (folders && foldersRead)
        CheckImageLinks(!IsImagesListUnread(kIndividualImages) && !IsImagesListUnread(kGroupImages));

    bool matchFound = false;
    ReadSection(
        kMatchTablePath,
        [&] {
            storage::StoragePtr match;
            storage::StreamPtr stream;
            if (!TryOpenStorage(details, kMatch, &match) || !TryOpenStream(match, kTable, &stream))
                return;
            matchFound = true;
            ReadParsedSection(m_parsing, kMatchTablePath, stream, matchParse(d->match));
            RememberSection(kMatchTablePath, {d->match.GetGeneration()}, {});
        },
        [&] { d->match.Clear(); }, [&] { return Generations{d->match.GetGeneration()}; });
    if (!matchFound)
        RebuildMatchTable();
}

namespace {

// What the image-link check does to one link, in the order it meets them.
struct ImageLinkVerdict {
    enum Kind { DropParent, DropChild, AskChild };
    Kind kind;
    QString id;
};

} // namespace

void CTheDocument::CheckImageLinks(bool imagesRead)
{
    // Asking the images lists for each linked image is the long part: while an open goes on, a
    // worker asks them, reading only the folders, the links and the lists, which nothing
    // changes until the check's turn. Each verdict is taken on the table as read: a link that
    // goes takes no other with it (an image has one folder), so the verdicts are those of a
    // check that unlinks as it goes, and the links go in the same order. An image named by its
    // number is asked on the opening thread: the question selects a list of the document.
    auto verdicts = std::make_shared<std::vector<ImageLinkVerdict>>();
    const bool allLists = m_currentImageList == 0;
    auto judge = [this, imagesRead, allLists, verdicts] {
        // The images linked by id are asked of the lists in one batch, as texts that stay the
        // table's own (nothing changes it until the check's turn): each is taken to go until a
        // list says it has it, and only those that go are copied. Every parent and link the walk
        // meets has its place in the walk's order; the verdicts known on the way and those of the
        // batch go together in that order, and a link that stays takes no verdict at all.
        std::vector<std::pair<std::uint32_t, ImageLinkVerdict>> told;
        std::vector<QString> asked;
        std::vector<std::uint32_t> askedAt;
        asked.reserve(std::size_t(d->imagesFolder.GetCount()));
        askedAt.reserve(asked.capacity());
        std::uint32_t at = 0;
        d->imagesFolder.VisitParents(
            [&](QStringView parent) {
                if (!d->folders.Contains(QString::fromRawData(parent.data(), parent.size()))) {
                    told.push_back({at++, {ImageLinkVerdict::DropParent, parent.toString()}});
                    return false;
                }
                return imagesRead;
            },
            [&](QStringView child) {
                if (!allLists || child.startsWith(QLatin1Char('@'))) {
                    told.push_back({at++, {ImageLinkVerdict::AskChild, child.toString()}});
                    return;
                }
                askedAt.push_back(at++);
                asked.push_back(QString::fromRawData(child.data(), child.size()));
            });
        std::vector<std::uint8_t> found(asked.size(), 0);
        for (const auto& [id, list] : Images().lists)
            list.MarkIds(asked, found);
        std::size_t next = 0;
        auto tellUpTo = [&](std::uint32_t place) {
            for (; next < told.size() && told[next].first < place; ++next)
                verdicts->push_back(std::move(told[next].second));
        };
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (found[i])
                continue;
            tellUpTo(askedAt[i]);
            verdicts->push_back({ImageLinkVerdict::DropChild, QString(asked[i].constData(), asked[i].size())});
        }
        tellUpTo(at);
    };
    auto apply = [this, verdicts] {
        for (const ImageLinkVerdict& verdict : *verdicts) {
            if (verdict.kind == ImageLinkVerdict::DropParent)
                d->imagesFolder.UnlinkParent(verdict.id);
            else if (verdict.kind == ImageLinkVerdict::DropChild || !ImageExists(verdict.id))
                d->imagesFolder.UnlinkChild(verdict.id);
        }
    };
    static const QString key = QStringLiteral("@Details/@Folders/@Links#ImagesFolder:check");
    if (!m_parsing) {
        judge();
        apply();
        return;
    }
    m_parsing->Run(key, judge);
    m_finishImageLinksCheck = [this, apply] {
        m_parsing->Take(key);
        apply();
    };
}

bool CTheDocument::CheckFoldersAndSubjects()
{
    // Folder and subject records share one stored form, so each list reads the other's stream
    // without a complaint. What the records hold tells them apart: the fields their values use
    // (folder fields or subject fields) and the home links that join a subject to its folder.
    // A list is taken for another's only on evidence against it and none for it, so that a job
    // with sparse values or links still opens. False when the folders are not the job's folders.
    struct Evidence {
        int mine = 0;
        int other = 0;
        bool foreign() const { return other > 0 && mine == 0; }
    };
    constexpr int kSample = 256;
    auto weigh = [](const DetailsValues& values, const DetailsFields& own, const DetailsFields& other, Evidence& e) {
        for (const auto& entry : values.GetMap()) {
            const QString& id = entry.first.text();
            if (own.ContainsId(id))
                ++e.mine;
            else if (other.ContainsId(id))
                ++e.other;
        }
    };
    Evidence folders;
    Evidence subjects;
    // A list that could not be read is named already.
    bool foldersFaulted = false;
    bool subjectsFaulted = false;
    for (const SectionFault& fault : m_sectionFaults) {
        foldersFaulted = foldersFaulted || fault.section == kFoldersListPath;
        subjectsFaulted = subjectsFaulted || fault.section == kSubjectsListPath;
    }
    // Evidence for a list settles it: nothing looked at after can make it foreign, so each look
    // ends once it can no longer change an answer. The records and links looked at were filled
    // on other threads a moment ago, and each costs the opening thread a wait on memory.
    // A sample of the homes first, each with one child (one child per home is evidence enough):
    // in a sound job the first home settles both lists.
    d->subjectsHome.VisitFirstChildren(kSample, [&](QStringView homeView, QStringView childView) {
        const QString home = QString::fromRawData(homeView.data(), homeView.size());
        const QString subject = QString::fromRawData(childView.data(), childView.size());
        const bool homeIsSubject = d->items.Contains(home);
        if (d->folders.Contains(home))
            ++folders.mine;
        else if (homeIsSubject)
            ++folders.other;
        // A home is a folder: found among the subjects, it says they are folders (the folders
        // list's bytes in the subjects stream, whose records carry no values to tell).
        if (homeIsSubject)
            ++subjects.other;
        if (d->items.Contains(subject))
            ++subjects.mine;
        else if (d->folders.Contains(subject))
            ++subjects.other;
        return folders.mine == 0 || subjects.mine == 0;
    });
    // The records' own form, where links and values tell nothing (subjects in no folder, folders
    // without values): a subject record may carry what no folder record does (a retouch mark,
    // the extra text and flag), and a subjects list whose records are, id and name, the folders'
    // own is the folders list read again from the subjects' stream; in a job no subject is a
    // folder. Records without a name tell nothing (a sparse job's subject and folder may share
    // an id and both lack a name). The first record that is neither settles it.
    if (subjects.mine == 0 && !subjectsFaulted && !foldersFaulted && d->folders.GetCount() > 0) {
        const int sample = std::min(d->items.GetCount(), kSample);
        int alike = 0;
        for (; alike < sample; ++alike) {
            const ItemRecord& item = d->items.GetAt(alike);
            if (item.retouch || item.extraFlag || !item.extraText.isEmpty()) {
                ++subjects.mine;
                break;
            }
            const FolderRecord* folder = d->folders.Find(item.id.text());
            if (!folder || item.label.isEmpty() || folder->name != item.label)
                break;
        }
        if (alike == sample)
            subjects.other += alike;
    }
    for (int i = 0; i < std::min(d->folders.GetCount(), kSample) && folders.mine == 0; ++i)
        weigh(d->folders.GetAt(i).values, d->definitions.Folders, d->definitions.Items, folders);
    for (int i = 0; i < std::min(d->items.GetCount(), kSample) && subjects.mine == 0; ++i)
        weigh(d->items.GetAt(i).values, d->definitions.Items, d->definitions.Folders, subjects);
    if (subjects.foreign() && !subjectsFaulted) {
        d->items.Clear();
        NoteSectionFault({kSubjectsListPath, SectionFault::Foreign, QString(), true, QString()},
                         {d->items.GetGeneration()});
    }
    if (foldersFaulted)
        return false;
    if (folders.foreign()) {
        d->folders.Clear();
        NoteSectionFault({kFoldersListPath, SectionFault::Foreign, QString(), true, QString()},
                         {d->folders.GetGeneration()});
        return false;
    }
    return true;
}

void CTheDocument::SaveDetails()
{
    storage::StoragePtr details = OpenOrCreateStorage(m_root, kDetails, SectionWriteMode());
    SaveSection(details, kAttributesPath, {}, [&](vek::Archive& a) { d->definitions.Write(a); });
    SaveSection(details, kFilePath, {}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        d->fileValues.Write(a);
        d->fileDetails.Write(a);
    });

    storage::StoragePtr folders = OpenOrCreateStorage(details, kFolders, SectionWriteMode());
    SaveSection(folders, kFoldersListPath, {d->folders.GetGeneration()}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        d->folders.Write(a);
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

    storage::StoragePtr subjects = OpenOrCreateStorage(details, kSubjects, SectionWriteMode());
    // Over the stream the list was read from or last saved to in this file, only what changed
    // since is written.
    const std::weak_ptr<storage::Storage>& storedIn = d->itemsStoredIn;
    const bool holdsStored = m_root && !storedIn.expired() && !storedIn.owner_before(m_root)
        && !m_root.owner_before(storedIn) && d->items.KnowsWhatIsStored();
    auto overStored = [&](vek::Archive& a) {
        d->itemsWritten = true;
        a.WriteWord(kSectionWord);
        d->items.WriteOver(a);
    };
    SaveSection(
        subjects, kSubjectsListPath, {d->items.GetGeneration()},
        [&](vek::Archive& a) {
            d->itemsWritten = true;
            a.WriteWord(kSectionWord);
            d->items.Write(a);
        },
        holdsStored ? std::function<void(vek::Archive&)>(overStored) : std::function<void(vek::Archive&)>());
    storage::StoragePtr match = OpenOrCreateStorage(details, kMatch, SectionWriteMode());
    SaveSection(match, kMatchTablePath, {d->match.GetGeneration()}, [&](vek::Archive& a) {
        a.WriteWord(kSectionWord);
        d->match.Write(a);
    });
}

void CTheDocument::ClearDetails()
{
    d->definitions = DetailsDefinitions();
    d->fileValues.Clear();
    d->fileDetails = Details();
    d->folders.Clear();
    d->items.Clear();
    d->itemsStoredIn.reset();
    d->folderTree.Clear();
    d->imagesFolder.Clear();
    d->folderImage.Clear();
    d->folderSubjects.Clear();
    d->subjectsHome.Clear();
    d->relationships.Clear();
    d->groupsFolder.Clear();
    d->compositesLinks.Clear();
    ClearItemCaches();
    d->match.Clear();
}
