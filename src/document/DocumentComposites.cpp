// The job's composites and their tweaks ("#Composite"), and the groups ("#Group"), with the
// accessors through which pages and the output order reach them.
#include "document/Document.h"
#include "document/DocumentState.h"
#include "imaging/model/Composite.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/SectionParsing.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace {

// Composites and groups each have a storage under the job's root with an "@List" stream, and
// composites also have "@Tweaks". Reading opens these by element name, while the full paths tie
// together the prefetched parse, the memo and the fault note of one section, so both spellings
// must stay in step. A section of a newer form sets an unread flag, and the write methods check
// that flag before they touch the stream. The accessors further down work on the lists in memory,
// joined with the document's items, folders and matches.
const QString kComposite = QStringLiteral("#Composite");
const QString kGroup = QStringLiteral("#Group");
const QString kList = QStringLiteral("@List");
const QString kTweaks = QStringLiteral("@Tweaks");
// The section streams' paths, which name them in the document's memos.
const QString kCompositeListPath = QStringLiteral("#Composite/@List");
const QString kTweaksPath = QStringLiteral("#Composite/@Tweaks");
const QString kGroupListPath = QStringLiteral("#Group/@List");

// The high byte, 0x01, is what the readers accept; the low byte tells ReadGroupList whether its
// folder migration still has to run.
constexpr std::uint16_t kGroupSectionVersion = 0x0110;

using IdSet = std::set<QString, ObjectIDLess>;

vekImage::TVekFrame defaultTweakFrame()
{
    return vekImage::TVekFrame{vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0};
}

// The field order must mirror writeTweakMap exactly, since nothing in the stream marks where a
// field or an entry begins.
void readTweakMap(vek::Archive& archive, CTheDocument::TweakMap& map)
{
    const std::int32_t count = archive.ReadLong();
    // The smallest entry takes 45 bytes: 1 for the shortest string, 4 for the units and 40 for
    // five doubles, so a count of 10 needs at least 450 bytes left. A negative count asks for none
    // and the loop does not run. The product is taken in 64 bits because a large count times 45
    // would overflow 32.
    archive.RequireRemaining(std::uint64_t(std::max(count, 0)) * (1 + 4 + 5 * 8));
    for (std::int32_t i = 0; i < count; ++i) {
        // Names are keyed by their UTF-8 bytes; applyTweakMap converts item names in the same way
        // before it looks them up.
        QByteArray name = archive.ReadString().toUtf8();
        vekImage::TVekFrame frame = defaultTweakFrame();
        frame.units = archive.ReadLong();
        frame.x = archive.ReadDouble();
        frame.y = archive.ReadDouble();
        frame.width = archive.ReadDouble();
        frame.height = archive.ReadDouble();
        frame.rotation = archive.ReadDouble();
        map.emplace(std::move(name), frame); // a repeated name keeps its first frame
    }
}

void writeTweakMap(vek::Archive& archive, const CTheDocument::TweakMap& map)
{
    archive.WriteLong(std::int32_t(map.size()));
    for (const auto& [name, frame] : map) {
        WriteArchiveString(archive, QString::fromUtf8(name));
        archive.WriteLong(frame.units);
        archive.WriteDouble(frame.x);
        archive.WriteDouble(frame.y);
        archive.WriteDouble(frame.width);
        archive.WriteDouble(frame.height);
        archive.WriteDouble(frame.rotation);
    }
}

// Tweaks are matched to items by name, not by position. Items sharing a name all get the same
// frame, unnamed items are skipped, and a tweak whose item is gone has no effect. A null composite
// or an empty map changes nothing.
void applyTweakMap(const std::shared_ptr<vekImage::IComposite>& composite, const CTheDocument::TweakMap& map)
{
    if (!composite || map.empty())
        return;
    const int count = composite->Count();
    for (int i = 0; i < count; ++i) {
        const com::Variant index = com::Variant::fromI4(i);
        const QString name = composite->GetItemName(index);
        if (name.isEmpty())
            continue;
        auto it = map.find(name.toUtf8());
        if (it == map.end())
            continue;
        composite->SetItemFrame(index, it->second);
        vekImage::ContentPlacement placement = composite->GetItemPlacement(index);
        // Only a placement with flag 1 and units other than relative is replaced, by one made from
        // the tweak's frame; the others stay as they are.
        if (placement.flag == 1 && placement.frame.units != vekImage::VekUnitRelative)
            composite->SetItemPlacement(index, vekImage::ContentPlacement::at(it->second));
    }
}

// The parses of the groups and composites lists, the same whether a worker or the reader runs
// them. A list of a newer form is not read: its reader tells so at its turn, from the word.
template <class List>
SectionParsing::Parse listParse(List& list)
{
    // The list is captured by reference, so it must outlive the parse. A word of 0x0110 gives 0x01
    // in its high byte and the list is read; a newer word leaves the list as it was, without an
    // exception.
    return [&list](vek::ArchiveMemory& archive, const QByteArray&) {
        const std::uint16_t word = archive.ReadWord();
        if ((word >> 8) == 0x01)
            list.Read(archive);
        else if (!IsNewerSectionWord(word, 0x01))
            THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema); // no version at all: damage
    };
}

} // namespace

// The parses fill d->groups and d->composites in place, under the same paths that ReadGroupList
// and ReadCompositeSections later give to ReadParsedSection. Other code should leave both lists
// alone until those methods have run. Tweaks are not prefetched.
void CTheDocument::PrefetchGroupsAndComposites(SectionParsing& parsing)
{
    PrefetchSection(parsing, kGroupListPath, listParse(d->groups));
    PrefetchSection(parsing, kCompositeListPath, listParse(d->composites));
}

// ---- composites ----

void CTheDocument::ReadCompositeSections()
{
    // Declared outside the first reader because the tweaks reader opens its stream from the same
    // storage.
    storage::StoragePtr composite;
    bool listFound = false;
    ReadSection(
        kCompositeListPath,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStorage(m_root, kComposite, &composite) || !TryOpenStream(composite, kList, &stream))
                return;
            // Set before the word is known, so a list of a newer form still counts as found and
            // its tweaks are read as well.
            listFound = true;
            const std::uint16_t word =
                ReadParsedSection(m_parsing, kCompositeListPath, stream, listParse(d->composites));
            if ((word >> 8) == 0x01) {
                // A list's memo keeps no bytes: its generation tells it.
                RememberSection(kCompositeListPath, {d->composites.GetGeneration()}, {});
            } else {
                // A newer form: kept as it is, never overwritten, and said so, since what the
                // user adds to the list in this session cannot be written.
                m_compositeListUnread = true;
                NoteSectionFault({kCompositeListPath, SectionFault::Newer, QString(), false, QString()}, {});
            }
        },
        [&] { d->composites.Clear(); }, [&] { return Generations{d->composites.GetGeneration()}; });
    if (!listFound)
        return;
    ReadSection(
        kTweaksPath,
        [&] {
            storage::StreamPtr stream;
            // A missing stream is the normal form of a job without tweaks, as
            // WriteCompositeSections deletes the stream when there are none.
            if (!TryOpenStream(composite, kTweaks, &stream)) {
                d->tweaks.clear();
                return;
            }
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            const std::uint16_t word = archive.ReadWord();
            if ((word >> 8) != 0x01) {
                if (!IsNewerSectionWord(word, 0x01))
                    THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema); // no version at all: damage
                // This flag makes WriteCompositeSections return before it opens, rewrites or
                // deletes the tweaks stream.
                m_tweaksUnread = true;
                NoteSectionFault({kTweaksPath, SectionFault::Newer, QString(), false, QString()}, {});
                return;
            }
            d->tweaks.clear();
            // The section's own word is followed by a second one for the table, which is why the
            // writer puts 0x0100 twice in a row.
            ReadSchema(archive, "DocumentComposite", __LINE__);
            const std::int32_t count = archive.ReadLong();
            // The least an entry can take is 12 bytes: 2 for its schema word, 1 for each of two
            // strings and 4 for the count of each of two maps.
            archive.RequireRemaining(std::uint64_t(std::max(count, 0)) * 12);
            for (std::int32_t i = 0; i < count; ++i) {
                ReadSchema(archive, "ObjectID", __LINE__);
                const QString id = archive.ReadString();
                archive.ReadString(); // the key's text, always empty
                CompositeTweaks tweaks;
                readTweakMap(archive, tweaks.first);
                readTweakMap(archive, tweaks.second);
                // A repeated identifier keeps its last entry, unlike a repeated name within a
                // tweak map.
                d->tweaks[CObjectID(id)] = std::move(tweaks);
            }
            // Tweaks have no generation number to compare, so their memo keeps the section's bytes
            // instead.
            RememberSection(kTweaksPath, {}, section.bytes);
        },
        [&] {
            // Tweaks that could not be read are neither rewritten nor removed by a save.
            d->tweaks.clear();
            m_tweaksUnread = true;
        });
}

// The list and the tweaks are guarded separately: an unread list is skipped while the tweaks may
// still be written, and unread tweaks end the method with their stream untouched.
void CTheDocument::WriteCompositeSections()
{
    storage::StoragePtr composite = OpenOrCreateStorage(m_root, kComposite, SectionWriteMode());
    if (!m_compositeListUnread) {
        SaveSection(composite, kCompositeListPath, {d->composites.GetGeneration()}, [&](vek::Archive& a) {
            // The high byte must be 0x01, or listParse will not read the list back.
            a.WriteWord(0x0100);
            d->composites.Write(a);
        });
    }
    if (m_tweaksUnread)
        return;
    storage::StreamPtr existing;
    const bool tweaksStored = TryOpenStream(composite, kTweaks, &existing);
    // Only the stream's existence matters here; the handle is let go before the stream may be
    // deleted or written again.
    existing.reset();
    if (m_compositeListUnread && tweaksStored && d->tweaks.empty())
        return; // the tweaks belong to composites this program could not read
    if (d->tweaks.empty()) {
        if (tweaksStored) {
            DeleteStorageElement(composite, kTweaks);
            // Should this save fail, the stream comes back and is compared with what the file holds.
            m_sectionMemos.erase(kTweaksPath);
        }
        return;
    }
    SaveSection(composite, kTweaksPath, {}, [&](vek::Archive& a) {
        a.WriteWord(0x0100);
        a.WriteWord(0x0100);
        a.WriteLong(std::int32_t(d->tweaks.size()));
        for (const auto& [id, tweaks] : d->tweaks) {
            // Each entry repeats what ReadCompositeSections expects: a schema word, the
            // identifier, an empty text that the reader discards, then the first and second maps
            // in that order.
            a.WriteWord(0x0100);
            WriteArchiveString(a, id.text());
            WriteArchiveString(a, QString());
            writeTweakMap(a, tweaks.first);
            writeTweakMap(a, tweaks.second);
        }
    });
}

// The unread flags are reset along with the data; left set, they would keep later saves from
// writing these sections.
void CTheDocument::ClearCompositeSections()
{
    d->composites.Clear();
    d->tweaks.clear();
    m_compositeListUnread = false;
    m_tweaksUnread = false;
}

std::vector<QString> CTheDocument::GetCompositeIds() const
{
    std::vector<QString> ids;
    for (const QString& id : d->composites.GetIDs())
        ids.push_back(id);
    return ids;
}

QString CTheDocument::GetCompositeName(const QString& id) const { return d->composites.GetConst(id).name; }
// This reference, like those from the settings and designs accessors, points into the list's own
// record, so it should not be held across a change to d->composites.
const CCompositeItems& CTheDocument::GetCompositeItems(const QString& id) const { return d->composites.GetConst(id).items; }
const CCompositeSettings& CTheDocument::GetCompositeSettings(const QString& id) const
{
    return d->composites.GetConst(id).settings;
}
const CCompositeDesigns& CTheDocument::GetCompositeDesigns(const QString& id) const
{
    return d->composites.GetConst(id).designs;
}
std::uint16_t CTheDocument::GetCompositeWord(const QString& id) const { return d->composites.GetConst(id).flags; }

// Links fetched with true add subjects and links fetched with false take them away, whichever was
// made first. Members 1, 2, 3, 4 with 2 and 5 taken away leave 1, 3, 4. From the result it derives
// the members without a valid match and those named by the extra identifiers.
CTheDocument::CompositeSubjects CTheDocument::BuildCompositeSubjects(const QString& id) const
{
    (void)d->composites.GetConst(id); // E_INVALIDARG for an id that is not a composite
    // The subjects are gathered in a list and put in identifier order once, each once, as a set
    // would hold them: a composite's members are built for every composite as a job opens, and a
    // set took a node of its own for each member.
    const ObjectIDLess less;
    // Both lists must go through this with the same comparison, because the set difference and the
    // binary search below work only on ranges sorted by it.
    auto inOrder = [&](std::vector<QString>& ids) {
        std::sort(ids.begin(), ids.end(), less);
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    };
    std::vector<QString> members;
    for (const QString& folder : d->composites.GetLinkedIDs(id, true)) {
        // An empty folder identifier stands for the whole job, so every item becomes a member.
        // Other folders count only if they still exist.
        if (folder.isEmpty()) {
            for (int i = 0; i < d->items.GetCount(); ++i)
                members.push_back(d->items.GetAt(i).id.text());
        } else if (d->folders.Contains(folder)) {
            const CObjectIDList subjects = GetSubjectLinks(folder);
            members.insert(members.end(), subjects.begin(), subjects.end());
        }
    }
    for (const QString& subject : d->composites.GetLinkedIDs2(id, true))
        if (d->items.Contains(subject))
            members.push_back(subject);
    inOrder(members);
    std::vector<QString> left;
    for (const QString& folder : d->composites.GetLinkedIDs(id, false)) {
        const CObjectIDList subjects = GetSubjectLinks(folder);
        left.insert(left.end(), subjects.begin(), subjects.end());
    }
    // No check against the items is needed here: taking away a subject that is not a member
    // changes nothing.
    for (const QString& subject : d->composites.GetLinkedIDs2(id, false))
        left.push_back(subject);
    if (!left.empty()) {
        inOrder(left);
        // The difference goes to a separate vector because std::set_difference may not write over
        // its own inputs.
        std::vector<QString> kept;
        kept.reserve(members.size());
        std::set_difference(members.begin(), members.end(), left.begin(), left.end(), std::back_inserter(kept), less);
        members.swap(kept);
    }
    auto isMember = [&](const QString& subject) { return std::binary_search(members.begin(), members.end(), subject, less); };

    // A set, because the same subject can be reached through a folder and by its own identifier;
    // it also keeps the order of the members.
    IdSet named;
    const CObjectIDSet& extra = d->composites.GetExtraIds(id);
    if (extra.HasBody()) {
        for (const QString& extraId : extra.GetConst())
            if (d->folders.Contains(extraId))
                for (const QString& subject : GetSubjectLinks(extraId))
                    if (isMember(subject))
                        named.insert(subject);
        // The second pass takes the extra identifiers as subjects themselves, where the first took
        // them as folders. In both, a subject that is not a member is dropped.
        for (const QString& extraId : extra.GetConst())
            if (isMember(extraId))
                named.insert(extraId);
    }

    CompositeSubjects result;
    for (const QString& subject : members)
        if (!d->match.FindBySubject(subject).valid)
            result.unmatched.push_back(subject);
    // Moved only now, since the loop above and isMember both read the local vector.
    result.members = std::move(members);
    result.named.assign(named.begin(), named.end());
    return result;
}

// The two maps of an entry go to the two composites respectively. Either pointer may be null, and
// a composite without tweaks leaves both as they came.
void CTheDocument::ApplyCompositeTweaks(const QString& id, std::shared_ptr<vekImage::IComposite> first,
                                        std::shared_ptr<vekImage::IComposite> second) const
{
    auto it = d->tweaks.find(CObjectID(id));
    if (it == d->tweaks.end())
        return;
    applyTweakMap(first, it->second.first);
    applyTweakMap(second, it->second.second);
}

// ---- groups ----

void CTheDocument::ReadGroupSections()
{
    ReadSection(kGroupListPath, [&] { ReadGroupList(); }, [&] { d->groups.Clear(); },
                [&] { return Generations{d->groups.GetGeneration()}; });
}

// The migration at the end reads and changes groupsFolder, folderTree and folders, so those must
// be loaded before this runs. Without a stored list the method returns with d->groups untouched.
void CTheDocument::ReadGroupList()
{
    storage::StoragePtr group;
    storage::StreamPtr stream;
    if (!TryOpenStorage(m_root, kGroup, &group) || !TryOpenStream(group, kList, &stream))
        return;
    const auto version =
        static_cast<std::int16_t>(ReadParsedSection(m_parsing, kGroupListPath, stream, listParse(d->groups)));
    // The shift is done on the unsigned value, as a word such as 0x8000 is negative in version and
    // would otherwise be sign-extended.
    if ((std::uint16_t(version) >> 8) != 0x01) {
        m_groupsUnread = true; // a newer form: kept as it is, never overwritten
        NoteSectionFault({kGroupListPath, SectionFault::Newer, QString(), false, QString()}, {});
        return;
    }
    if (version >= std::int16_t(kGroupSectionVersion)) {
        RememberSection(kGroupListPath, {d->groups.GetGeneration()}, {}); // a list's memo keeps no bytes
        return;
    }
    // (Not remembered: the migrated list is written in the current form at the next save.)

    // Older jobs let a folder hold several groups; now each group has a folder of its own.
    for (const QString& folder : d->groupsFolder.GetParents()) {
        const CObjectIDList groups = d->groupsFolder.GetChildren(folder);
        // With groups G1 and G2 in folder F under P, two new folders are made under P, named after
        // G1 and G2 and carrying F's values, and each group moves to its own. F itself stays,
        // without groups.
        if (groups.size() >= 2) {
            // The new folders become siblings of the old one, not its children. Groups linked to
            // the empty identifier give folders with an empty parent and default values.
            const QString parent = folder.isEmpty() ? QString() : d->folderTree.GetParent(folder);
            const DetailsValues values = folder.isEmpty() ? DetailsValues() : d->folders.Get(folder).values;
            for (const QString& groupId : groups) {
                FolderRecord record;
                record.id = CObjectID(NewGuidString());
                record.name = d->groups.Get(groupId).name;
                record.values = values;
                d->folders.Add(record);
                d->folderTree.Link(record.id.text(), parent);
                d->groupsFolder.UnlinkChild(groupId);
                d->groupsFolder.Link(groupId, record.id.text());
            }
        } else if (groups.size() == 1) {
            // A folder with a single group takes over the group's name, unless that name is empty
            // or just "Group" in any letter case; then the folder keeps its own.
            const QString name = d->groups.Get(groups[0]).name;
            if (!name.isEmpty() && name.compare(QLatin1String("Group"), Qt::CaseInsensitive) != 0)
                d->folders.Edit(folder)->name = name;
        }
    }
}

void CTheDocument::WriteGroupSections()
{
    if (m_groupsUnread)
        return;
    storage::StoragePtr group = OpenOrCreateStorage(m_root, kGroup, SectionWriteMode());
    SaveSection(group, kGroupListPath, {d->groups.GetGeneration()}, [&](vek::Archive& a) {
        // Writing the current version keeps the next read from running the folder migration again.
        a.WriteWord(kGroupSectionVersion);
        d->groups.Write(a);
    });
}

QString CTheDocument::GetGroupDesignKey(const QString& id) const { return d->groups.Get(id).designKey.text(); }

// The link alone is not trusted: a group linked to a folder that no longer exists gets an empty
// result, just like one with no link, so callers need only test for empty.
QString CTheDocument::FindGroupFolder(const QString& id) const
{
    const QString folder = d->groupsFolder.GetParent(id);
    return !folder.isEmpty() && d->folders.Contains(folder) ? folder : QString();
}

QString CTheDocument::GetGroupFolderName(const QString& id) const
{
    const QString folder = FindGroupFolder(id);
    return folder.isEmpty() ? QString() : d->folders.Get(folder).name;
}

QString CTheDocument::GetGroupFolderText(const QString& id) const
{
    const QString folder = FindGroupFolder(id);
    if (folder.isEmpty())
        return {};
    QString text;
    // The chain stops before a folder would come round again, so a damaged tree ends the walk.
    for (const QString& ancestor : GetFolderChain(d->folderTree, folder)) {
        if (!d->folders.Contains(ancestor))
            break;
        const QString& name = d->folders.Get(ancestor).name;
        // Each name goes in front of the text so far: a chain A, B, C gives "C, B, A". While the
        // text is still empty no separator is added, so an unnamed first folder leaves no trailing
        // comma.
        text = text.isEmpty() ? name : name + QStringLiteral(", ") + text;
    }
    return text;
}

// The counts go to the caller's result when one is given and otherwise to a local that is dropped;
// the total is returned either way. A group without a folder is counted with an empty subject
// list.
std::int32_t CTheDocument::CollectGroupMembers(const QString& id, GroupCopyCount* result) const
{
    GroupCopyCount local;
    GroupCopyCount& counts = result ? *result : local;
    const QString folder = FindGroupFolder(id);
    const CObjectIDList folderSubjects = folder.isEmpty() ? CObjectIDList() : GetSubjectLinks(folder);
    // When no source of ordered quantities is set, each lookup yields 0, so the count can still
    // run.
    auto quantity = orderedGroupQuantity ? orderedGroupQuantity : [](const QString&) { return std::int32_t(0); };
    counts = CountGroupCopies(d->groups.Get(id), folderSubjects, quantity);
    return counts.total;
}
