/*
 * Sets up, resets and streams a sort order of four key slots. Write and Read must keep the same
 * field order, and a key's kind decides whether its field and direction follow.
 */
#include "joblists/ItemsSort.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"

CItemsSort::CItemsSort()
{
    // The two remaining slots keep NoKey.
    keys[0].kind = FolderKey;
    keys[1].kind = SubjectKey;
}

void CItemsSort::Reset()
{
    const CItemsSort defaults;
    flag = defaults.flag;
    grouping = defaults.grouping;
    keys = defaults.keys;
}

vek::Archive& CItemsSort::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteByte(flag);
    archive.WriteLong(grouping);
    // Holds the place of the dword that Read skips; without it the keys would be read from the
    // wrong position.
    archive.WriteDword(0);
    for (const SortKey& key : keys) {
        archive.WriteWord(0x0100);
        archive.WriteLong(key.kind);
        // An unused slot still takes its schema and kind, so Read always finds four keys.
        if (key.kind != NoKey) {
            WriteArchiveString(archive, key.field);
            archive.WriteByte(key.ascending);
        }
    }
    return archive;
}

vek::Archive& CItemsSort::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ItemsSort.cpp", 84);
    flag = archive.ReadByte();
    grouping = archive.ReadLong();
    (void)archive.ReadDword(); // reserved
    for (SortKey& key : keys) {
        ReadSchema(archive, "ItemsSort.cpp", 33);
        key.kind = archive.ReadLong();
        if (key.kind != NoKey) {
            key.field = ReadRepeatedText(archive); // a few field names across every record
            key.ascending = archive.ReadByte();
        }
    }
    return archive;
}
