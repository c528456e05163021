/*
 * Keeps a catalog of packs, plates and pack sets in one copy-on-write body, and moves the pack
 * sets to and from the user profile. Look-ups turn a PackKey into an index first, and the getters
 * then check that index against the list. Changes go through GetForWrite, reads through body().
 * LoadPacks and SavePacks share the damaged flag, which stops a failed load from being followed by
 * a save over the stored sets.
 */
#include "orders/Packs.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"
#include "platform/settings/Settings.h"

#include <QByteArray>

#include <stdexcept>

namespace {

[[noreturn]] void throwSubscript() { throw std::out_of_range("invalid vector<T> subscript"); }

template <class Record>
int findByName(const std::vector<Record>& list, const PackKey& key)
{
    // With an empty name the index is handed back as given, without a range check; at() does that
    // when the record is fetched. A name takes precedence over an index.
    if (key.name.isEmpty())
        return key.index;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (QString::compare(list[i].name, key.name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

template <class Record>
const Record& at(const std::vector<Record>& list, int index)
{
    // Also catches the -1 of a name that was not found, so a failed search ends as an exception
    // here.
    if (index < 0 || std::size_t(index) >= list.size())
        throwSubscript();
    return list[std::size_t(index)];
}

template <class Record>
void removeByPath(std::vector<Record>& list, const QString& path)
{
    // Records behind a removed one move down, so indexes obtained earlier no longer hold.
    std::erase_if(list, [&](const Record& record) {
        return QString::compare(record.path, path, Qt::CaseInsensitive) == 0;
    });
}

const QString kPacksSection = QStringLiteral("General");
const QString kEntry = QStringLiteral("Packs");

} // namespace

int CPacks::FindPack(const PackKey& key) const { return findByName(body().packs, key); }

const PackRecord& CPacks::GetPack(const PackKey& key) const { return at(body().packs, FindPack(key)); }

void CPacks::AddPack(const PackRecord& record)
{
    // An empty name yields the key's default index -1, so nameless records are appended. A named
    // one takes the slot of its namesake, which keeps its position.
    const int found = FindPack(PackKey(record.name));
    std::vector<PackRecord>& packs = m_body.GetForWrite().packs;
    if (found >= 0 && !record.name.isEmpty())
        packs[std::size_t(found)] = record;
    else
        packs.push_back(record);
}

void CPacks::RemoveAllPacks() { m_body.GetForWrite().packs.clear(); }

int CPacks::FindPlate(const PackKey& key) const { return findByName(body().plates, key); }

const PlateRecord& CPacks::GetPlate(const PackKey& key) const
{
    // Static because a reference to it is returned and must outlive the call.
    static const PlateRecord emptyPlate;
    const int index = FindPlate(key);
    // Only the key without name and index means "no plate". An unknown name also gives -1, but
    // goes on to at() and throws.
    if (index == -1 && key.name.isEmpty())
        return emptyPlate;
    return at(body().plates, index);
}

bool CPacks::HasPlate(const PackKey& key) const
{
    // Agrees with GetPlate, which answers this key with the empty plate.
    if (key.name.isEmpty() && key.index == -1)
        return true;
    return FindPlate(key) != -1;
}

void CPacks::AddPlate(const PlateRecord& record)
{
    const int found = FindPlate(PackKey(record.name));
    std::vector<PlateRecord>& plates = m_body.GetForWrite().plates;
    if (found >= 0 && !record.name.isEmpty())
        plates[std::size_t(found)] = record;
    else
        plates.push_back(record);
}

void CPacks::RemoveAllPlates() { m_body.GetForWrite().plates.clear(); }

void CPacks::RemoveByFile(const QString& path)
{
    Body& b = m_body.GetForWrite();
    removeByPath(b.packs, path);
    removeByPath(b.plates, path);
}

int CPacks::FindPackSet(const PackKey& key) const
{
    const std::vector<CPacksSet>& sets = body().packSets;
    if (key.name.isEmpty())
        return key.index;
    for (std::size_t i = 0; i < sets.size(); ++i)
        if (QString::compare(sets[i].id, key.name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

const CPacksSet& CPacks::GetPackSet(const PackKey& key) const { return at(body().packSets, FindPackSet(key)); }

// Ids are not compared here; when two sets share one, FindPackSet returns the earlier.
void CPacks::AddPackSet(const CPacksSet& set) { m_body.GetForWrite().packSets.push_back(set); }

vek::Archive& CPacks::ReadPackSets(vek::Archive& archive)
{
    ReadSchema(archive, "Packs.cpp", 353);
    // Packs and plates live in the same body and go too, so a load after the design scans would
    // drop what they registered.
    m_body = CowPtr<Body>(Body{});
    const std::uint32_t count = archive.ReadDword();
    // Smallest set: schema, id, description and count.
    archive.RequireRemaining(std::uint64_t(count) * (2 + kStoredIdBytes + kStoredStringBytes + 4));
    for (std::uint32_t i = 0; i < count; ++i) {
        CPacksSet set;
        set.Read(archive);
        AddPackSet(set);
    }
    return archive;
}

vek::Archive& CPacks::WritePackSets(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    const std::vector<CPacksSet>& sets = body().packSets;
    archive.WriteDword(std::uint32_t(sets.size()));
    for (const CPacksSet& set : sets)
        set.Write(archive);
    return archive;
}

bool LoadPacks(CPacks& packs)
{
    QByteArray bytes;
    // Nothing stored is not a failure: the catalog and its damaged flag stay as they are.
    if (!settings::getProfileBinary(kPacksSection, kEntry, &bytes) || bytes.isEmpty())
        return true;
    try {
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        packs.ReadPackSets(archive);
        packs.SetPackSetsDamaged(false);
        return true;
    } catch (const std::exception&) {
        // SavePacks refuses while this is set; a later successful load clears it.
        packs.SetPackSetsDamaged(true);
        return false;
    }
}

bool SavePacks(const CPacks& packs)
{
    if (packs.PackSetsDamaged())
        return false;
    try {
        // The image is completed in memory first, so an exception while building it leaves the
        // profile value untouched.
        vek::ArchiveMemory archive;
        packs.WritePackSets(archive);
        return settings::writeProfileBinary(kPacksSection, kEntry, archive.ToByteArray());
    } catch (const std::exception&) {
        return false;
    }
}

CPacks& GetPackCatalog()
{
    static CPacks catalog;
    return catalog;
}
